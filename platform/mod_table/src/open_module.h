// The record of one open of a module.
#pragma once

#include <atomic>

#include "entry.h"
#include "registry.h"
#include "uri.h"

namespace ravix::mod_table {

// It is followed by its own copies of the URI and of the URI's file part.
struct open_mod {
  UT_hash_handle hh;
  uint32_t handle;
  // One for the open, and one for each invocation in flight that no lane of the table counts.
  std::atomic<uint32_t> refs;
  Entry entry;
  void* library;  // the runtime linker's handle; null for a module of the image
  mod_uri uri;
  const char* file;  // null unless `uri` has a file part

  // Empty when the framework heap is full.
  [[nodiscard]] static RpcPtr<open_mod> make(std::string_view uri_text);
  // Unloads a library that is still loaded.
  ~open_mod();

  [[nodiscard]] const char* text() { return text_of(*this); }
  [[nodiscard]] int parse();

  // A module with a handle entry has a session for each open. The others pass.
  [[nodiscard]] int open_session(const char* uri_text);
  void close_session();
  // A session whose handle is 0 holds nothing, and its module does not hear of its end.
  void end_session() {
    if (entry.handle64 != 0) close_session();
  }
};

}  // namespace ravix::mod_table

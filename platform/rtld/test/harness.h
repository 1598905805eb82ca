// The linker on a service table of the test's own: files from memory, a verifier that compares
// bytes, and allocations that are counted, poisoned when freed, and can be made to fail.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "image.h"
#include "rtld/dl.h"
#include "rtld/vtbl.h"
#include "support/log_capture.h"

namespace ravix::test {

// How a module's bytes reach the linker.
enum class Source { Path, MappedFile, Buffer };
inline constexpr Source kSources[] = {Source::Path, Source::MappedFile, Source::Buffer};

// Every test also checks that it leaves no block, mapping, file or raised pool limit behind.
class LinkerTest : public testing::Test {
 public:
  // What the services consult.
  std::map<std::string, Image> files;    // in place of the built module of that name
  std::map<std::string, Image> signed_;  // what the verifier expects, if not what is served
  Source source = Source::Path;
  std::atomic<int> failing_call = 0;   // counted down by each service call that can fail
  std::atomic<int> hashed_pieces = 0;  // calls of the stream hash with bytes
  std::function<void()> after_signature_check;
  std::string version_seen;
  std::vector<std::string> votes_released;

  // The bytes at the very end of a mapping, so that reading past them faults.
  static std::span<char> guarded_copy(std::string_view bytes);
  static void release_copy(std::span<char> copy);
  // The file that the last mapped open or buffer open serves.
  std::span<char> served;

  Image file_named(const std::string& name);

 protected:
  void SetUp() override;
  void TearDown() override;

  // Installs the full table, with verification and the pool, after `edit` has changed it.
  static void use_services(const std::function<void(rtld_vtbl&)>& edit = {});
  static void without_verification(rtld_vtbl& table);
  static void without_pool(rtld_vtbl& table);

  // Opens from the current source.
  void* open(const std::string& name, int mode = RTLD_NOW);
  // The loader's text, for an open that is expected to fail.
  std::string refusal(const std::string& name, int mode = RTLD_NOW);
  static int call(void* handle, const char* function, int argument = 0);

  // The paths of the modules on the link map.
  static std::vector<std::string> loaded();
  // The modules' events since the last call.
  std::vector<std::string> events();
  // Whether all that the linker holds is what it held at the start.
  static testing::AssertionResult nothing_left();

  std::optional<LogCapture> log{std::in_place};
};

}  // namespace ravix::test

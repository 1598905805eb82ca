// The record of a loaded object: a module, or the shell itself.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "kavo/memory.h"
#include "objlist.h"
#include "paths.h"
#include "rtld/elf32.h"
#include "rtld/link_map.h"
#include "rtld/placement.h"
#include "symbol_table.h"

namespace ravix {

// How a module is divided between island memory and ordinary memory.
enum class Layout : uint32_t {
  Ordinary = 0,
  Island = 2,
  Split = 3,           // region 0 in island memory, region 1 outside it
  SplitDescribed = 4,  // the same, and the island mapping is told a descriptor value
};

// The ELF addresses of a loadable segment, and the region that it was put in.
struct SegmentPlace {
  uint32_t elf_address;
  uint32_t size;
  uint32_t region;
};

struct rtld_needed_entry : ListNode<> {
  // Set once the library and all that it needs are loaded, and never changed after that. So these
  // edges form no cycle. It stays nullptr for a built-in library.
  rtld_obj* obj;
  uint32_t name;  // offset in the string table
};

struct TlsSegment {
  uint32_t module = 0;  // 0 without thread-local variables
  uint32_t image = 0;
  uint32_t image_size = 0;
  uint32_t size = 0;
  uint32_t alignment = 0;
};

// All times are in microseconds.
struct seg_perf {
  uint64_t read;
  uint64_t hash;
};

struct LoadTimes {
  uint64_t dlopen_start, dlopen, library, dependencies, relocation, symbol_relocation;
  uint64_t open, header, placement, load, release, mapped_open, application_open;
  uint64_t init, fini, unload;
};

struct rtld_obj : ListNode<> {
  const char* path = nullptr;
  uint32_t path_length = 0;
  int mode = 0;  // of the first open, with what the module's notes add

  // Where it lies. Fixed once it is mapped.
  Layout layout = Layout::Ordinary;
  void* context = nullptr;
  void (*release_context)(void*) = nullptr;
  std::span<mapbases> regions;
  std::span<seg_info> segments;
  std::array<SegmentPlace, kMaxProgramHeaders> places{};
  uint32_t dynamic = 0;
  uint32_t entry = 0;
  uint32_t interpreter = 0;
  TlsSegment tls;
  bool is_shared_object = false;
  bool is_main_program = false;
  bool preloaded = false;
  // Loaded for the device, by its own load (see dlopen_for_device). Its checks were made without
  // the device's configuration, so only the device's own load ever takes it. Fixed once mapped.
  bool for_device = false;

  // What its dynamic section says. Fixed once it is on the chain.
  SymbolTable symtab;
  std::span<const elf::Rela> rela, plt_rela;
  std::span<const elf::Rel> rel, plt_rel;
  uint8_t* plt_got = nullptr;
  void (*init)() = nullptr;
  void (*fini)() = nullptr;
  SearchPathList run_paths;
  List<rtld_needed_entry> needed;
  bool symbolic = false;
  bool text_relocations = false;

  // The rest changes under the API lock. The atomics are also read without it.
  std::atomic<int32_t> refcount = 0;     // one for each open and each path of edges that reaches it
  std::atomic<int32_t> dl_refcount = 0;  // opens of this very object
  uint32_t pending_destructors = 0;
  bool is_new = false;      // not yet announced, or finalised since
  bool was_loaded = false;  // announced at least once
  bool relocated = false;
  bool relocation_failed = false;
  bool init_done = false;
  bool in_fini = false;
  bool on_main_list = false;
  bool on_global_list = false;
  bool keep = false;  // the mark of an unload's sweep
  link_map linkmap{};
  rtld_objlist dags;         // the roots of the graphs that it belongs to
  rtld_objlist dag_members;  // of its own graph, itself first

  LoadTimes times{};
  std::span<seg_perf> segment_times;
  bool segments_reported = false;

  [[nodiscard]] std::string_view path_view() const { return {path, path_length}; }

  template <typename Action>
  void for_each_needed(Action action) const {
    for (const rtld_needed_entry& edge : needed) {
      if (edge.obj) action(*edge.obj);
    }
  }
};

// Unmaps the object, and frees all that it holds but the objects that it needs.
void _rtld_obj_free(rtld_obj* obj);

struct ObjectDeleter {
  void operator()(rtld_obj* obj) const { _rtld_obj_free(obj); }
};
using ObjectPtr = std::unique_ptr<rtld_obj, ObjectDeleter>;

// The record takes over `context`, unless it cannot be allocated.
[[nodiscard]] ObjectPtr _rtld_obj_new(void* context, void (*release_context)(void*));
[[nodiscard]] int set_path(rtld_obj& obj, const char* path);
uint32_t _rtld_obj_entry_point(const rtld_obj& obj);

}  // namespace ravix

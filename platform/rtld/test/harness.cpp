#include "harness.h"

#include <sanitizer/asan_interface.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "ZAL/par.h"
#include "base/arithmetic.h"
#include "base/clock.h"
#include "kavo_host/address_space.h"
#include "rtld/link_map.h"
#include "rtld_services/services.h"
#include "rtld_uimg_mem/island.h"
#include "test_modules/events.h"

extern "C" const char __executable_start[];

namespace ravix {

struct sigverify_ctx {
  test::Image expected;
};

// Each piece is compared where it falls in the segment, so a piece hashed twice, or from the wrong
// place, fails even when the whole segment is in memory by the end.
struct sigverify_stream {
  const sigverify_ctx* context;
  uint32_t index;
  uint32_t hashed;
  bool differs;
};
static_assert(sizeof(sigverify_stream) <= kVerifyStreamSize);

namespace test {
namespace {

LinkerTest* current = nullptr;
// Mappings, files, verification contexts and raised limits that have not been given back.
std::atomic<int> outstanding = 0;

// Relaxed, so that the services do not hide the linker's own races.
void track(int change) { outstanding.fetch_add(change, std::memory_order_relaxed); }
bool should_fail() { return current->failing_call.fetch_sub(1, std::memory_order_relaxed) == 1; }

// It hands out no address twice while any block of a test is live.
class Arena {
 public:
  void* allocate(size_t size) {
    const size_t demand = align_up<size_t>(size, kGap) + kGap;
    const size_t offset = used_.fetch_add(demand, std::memory_order_relaxed);
    if (!fits(offset, demand, kSize)) return nullptr;
    char* header = start_ + offset;
    ASAN_UNPOISON_MEMORY_REGION(header, demand);
    memcpy(header, &size, sizeof(size));
    memset(header + kGap, kFill, size);
    ASAN_POISON_MEMORY_REGION(header + kGap + size, demand - kGap - size);
    live_.fetch_add(1, std::memory_order_relaxed);
    return header + kGap;
  }

  void free(void* block) {
    size_t size = 0;
    memcpy(&size, static_cast<char*>(block) - kGap, sizeof(size));
    memset(block, kFill, size);
    ASAN_POISON_MEMORY_REGION(block, size);
    live_.fetch_sub(1, std::memory_order_relaxed);
  }

  void set_baseline() { baseline_ = {used_, live_}; }
  // How many blocks are live above the baseline. With none, their room is used again.
  int rewind() {
    if (live_ == baseline_.second) used_ = baseline_.first;
    return live_ - baseline_.second;
  }

 private:
  static constexpr size_t kSize = 64 * kMiB;
  static constexpr size_t kGap = 16;
  static constexpr int kFill = 0xdb;

  char* start_ = dsp_pointer<char>(kavo_host::map_private(kSize));
  std::atomic<size_t> used_ = 0;
  std::atomic<int> live_ = 0;
  std::pair<size_t, int> baseline_;
};

Arena& arena() {
  static Arena instance;
  return instance;
}

uint32_t map_guarded(uint32_t size) {
  constexpr uint32_t kLargest = 16 * kMiB;
  if (size > kLargest) return kMapFailed;
  const uint32_t pages = align_up(size, kPageSize);
  const uint32_t address = kavo_host::map_private(pages + kPageSize);
  kavo_mem_mprotect(dsp_pointer(address + pages), kPageSize, KAVO_PERM_NONE);
  track(+1);
  return address;
}

int unmap_guarded(uint32_t address) {
  track(-1);
  return kavo_host::unmap_containing(address) ? 0 : -1;
}

// Its descriptor is its address.
struct OpenFile {
  std::span<char> bytes;
  uint32_t position;
};

OpenFile& file_of(int fd) { return *dsp_pointer<OpenFile>(static_cast<uint32_t>(fd)); }

int open_file(const char* path) {
  const std::string name = path + (std::string_view(path).starts_with("./") ? 2 : 0);
  const Image image = current->file_named(name);
  errno = ENOENT;
  if (image.bytes.empty() || should_fail()) return -1;
  return static_cast<int>(dsp_address(new (arena().allocate(sizeof(OpenFile)))
                                          OpenFile{LinkerTest::guarded_copy(image.bytes), 0}));
}

int close_file(int fd) {
  LinkerTest::release_copy(file_of(fd).bytes);
  arena().free(&file_of(fd));
  return 0;
}

int32_t copy_out(const OpenFile& file, uint32_t offset, void* destination, uint32_t count) {
  const auto rest = file.bytes.subspan(std::min<size_t>(offset, file.bytes.size()));
  count = std::min<uint32_t>(count, rest.size());
  std::copy_n(rest.begin(), count, static_cast<char*>(destination));
  return static_cast<int32_t>(count);
}

constexpr rtld_vtbl::System kSystem = {
    .open = [](const char* path, int) { return open_file(path); },
    .close = close_file,
    .read =
        [](int fd, void* destination, uint32_t count) {
          return should_fail() ? -1
                               : copy_out(file_of(fd), file_of(fd).position, destination, count);
        },
    .lseek = [](int fd, int32_t offset, int whence) -> int32_t {
      if (should_fail()) return -1;
      return file_of(fd).position = offset + (whence == SEEK_END ? file_of(fd).bytes.size() : 0);
    },
    .malloc = [](size_t size) { return should_fail() ? nullptr : arena().allocate(size); },
    .free = [](void* block) { arena().free(block); },
    .mmap =
        [](uint32_t, uint32_t length, uint32_t, uint32_t flags, int fd, uint32_t offset, void*) {
          const uint32_t address = should_fail() ? kMapFailed : map_guarded(length);
          if (address != kMapFailed && fd != -1 && !(flags & KAVO_MAP_ANONYMOUS))
            copy_out(file_of(fd), offset, dsp_pointer(address), length);
          return address;
        },
    .munmap = [](uint32_t address, uint32_t, void*,
                 const mapbases*) { return unmap_guarded(address); },
    .mprotect =
        [](uint32_t address, uint32_t length, uint32_t protection, void*) {
          return should_fail() ? -1 : kavo_mem_mprotect(dsp_pointer(address), length, protection);
        },
};

constexpr rtld_vtbl::MappedOpen kMappedOpen = {
    .open =
        [](const char*, const char*, const char* path, const char*, int* fd, int* length) {
          *fd = open_file(path);
          if (*fd == -1) return OMN_ERR_NOSUCH;
          *length = static_cast<int>(file_of(*fd).bytes.size());
          return OMN_SUCCESS;
        },
    .close = close_file,
    .map =
        [](int fd, void** address, uint32_t* length) {
          if (should_fail()) return OMN_ERR_MAPFAILED;
          current->served = file_of(fd).bytes;
          *address = file_of(fd).bytes.data();
          *length = static_cast<uint32_t>(file_of(fd).bytes.size());
          track(+1);
          return OMN_SUCCESS;
        },
    .unmap = [](int) { return track(-1), 0; },
    .permitted = [](const char*) -> int { return current->source == Source::MappedFile; },
};

int verify_start(const char* name, const uint8_t*, uint32_t, const uint8_t* hashes, uint32_t length,
                 sigverify_ctx** context) {
  // A real verifier may read all that it is given.
  [[maybe_unused]] const std::vector<uint8_t> all(hashes, hashes + length);
  if (should_fail()) return -1;
  const auto expected = current->signed_.find(name);
  *context = new sigverify_ctx{expected != current->signed_.end() ? expected->second
                                                                  : current->file_named(name)};
  track(+1);
  if (current->after_signature_check) current->after_signature_check();
  return 0;
}

std::string segment_contents(const sigverify_ctx& context, uint32_t index) {
  Image expected = context.expected;
  return expected.contents(expected.segments()[index]);
}

int verify_segment(sigverify_ctx* context, uint32_t index, const void* bytes, uint32_t length) {
  if (context->expected.segments()[index].is_hash_segment()) return 0;  // it has no digest
  const std::string expected = segment_contents(*context, index);
  return expected == std::string_view(static_cast<const char*>(bytes), length) ? 0 : -1;
}

constexpr rtld_vtbl::StreamHash kStreamHash = {
    .init =
        [](sigverify_ctx* context, uint32_t index, sigverify_stream* stream) {
          *stream = {context, index};
          return should_fail() ? -1 : 0;
        },
    .update =
        [](sigverify_stream* stream, const void* bytes, uint32_t length) {
          const std::string expected = segment_contents(*stream->context, stream->index);
          stream->differs |= expected.compare(std::min<size_t>(stream->hashed, expected.size()),
                                              length, static_cast<const char*>(bytes), length) != 0;
          stream->hashed += length;
          ++current->hashed_pieces;
          return should_fail() ? -1 : 0;
        },
    .finalize =
        [](sigverify_stream* stream) {
          const std::string expected = segment_contents(*stream->context, stream->index);
          return stream->differs || stream->hashed != expected.size() ? -1 : 0;
        },
};

rtld_vtbl full_table() {
  return {
      .verify = {verify_start, verify_segment,
                 [](sigverify_ctx* context) { return track(-1), delete context, 0; }},
      .system = kSystem,
      .stream_hash = kStreamHash,
      .post = [](void (*job)(void*),
                 void* context) { return should_fail() ? -1 : ZAL_par_post(job, context); },
      .collect = ZAL_par_collect,
      .block = [] { track(+1), ZAL_par_block(); },
      .unblock = [] { track(-1), ZAL_par_unblock(); },
      .sem_init = [](kavo_sem_t** made) { return should_fail() ? -1 : ZAL_par_sem_init(made); },
      .sem_close = ZAL_par_sem_close,
      .sem_down = ZAL_par_sem_down,
      .sem_up = ZAL_par_sem_up,
      .sym_blacklist = sym_blacklists,
      .island_map = {rtld_umman_mmap, rtld_umman_munmap, rtld_umman_mprotect},
      .time_us = now_us,
      .check_version =
          [](const char* note, const uint8_t*, uint32_t, const uint8_t*, uint32_t, const char*,
             int*) {
            if (note) current->version_seen = note;
          },
      .island_mmap2 = rtld_umman_mmap2,
      .mapped_open = kMappedOpen,
      .release_votes = [](const char* path) { current->votes_released.emplace_back(path); },
  };
}

}  // namespace

std::span<char> LinkerTest::guarded_copy(std::string_view bytes) {
  const auto size = static_cast<uint32_t>(bytes.size());
  char* start = dsp_pointer<char>(map_guarded(size) + align_up(size, kPageSize) - size);
  bytes.copy(start, size);
  return {start, size};
}

void LinkerTest::release_copy(std::span<char> copy) { unmap_guarded(dsp_address(copy.data())); }

// Empty when there is none.
Image LinkerTest::file_named(const std::string& name) {
  if (const auto edited = files.find(name); edited != files.end()) return edited->second;
  return std::filesystem::exists(RAVIX_TEST_MODULES "/" + name) ? Image::named(name) : Image{};
}

void LinkerTest::SetUp() {
  current = this;
  static const char* const kBuiltin[] = {"libc.so", "/lib/libgcc.so"};
  const rtld_vtbl table = full_table();
  ASSERT_EQ(dlinitex_pie(2, kBuiltin, &table, dsp_address(__executable_start)), 1);
  use_services();
  arena().set_baseline();
}

void LinkerTest::TearDown() {
  EXPECT_TRUE(nothing_left());
  // Joins the workers.
  ZAL_par_disable();
  ZAL_par_enable();
}

void LinkerTest::use_services(const std::function<void(rtld_vtbl&)>& edit) {
  rtld_vtbl table = full_table();
  if (edit) edit(table);
  ASSERT_EQ(_rtld_set_vtbl(&table), 1);
}

void LinkerTest::without_verification(rtld_vtbl& table) { table.verify = {}; }
void LinkerTest::without_pool(rtld_vtbl& table) { table.post = nullptr; }

void* LinkerTest::open(const std::string& name, int mode) {
  if (source != Source::Buffer) return dlopen(name.c_str(), mode);
  const std::span<char> buffer = served = guarded_copy(file_named(name).bytes);
  void* handle = dlopenbuf(name.c_str(), buffer.data(), buffer.size(), mode);
  release_copy(buffer);
  return handle;
}

std::string LinkerTest::refusal(const std::string& name, int mode) {
  void* handle = open(name, mode);
  if (!handle) return dlerror();
  dlclose(handle);
  return "(it opened)";
}

int LinkerTest::call(void* handle, const char* function, int argument) {
  void* address = dlsym(handle, function);
  EXPECT_NE(address, nullptr) << dlerror();
  return address ? reinterpret_cast<int (*)(int)>(address)(argument) : -1;
}

std::vector<std::string> LinkerTest::loaded() {
  std::vector<std::string> paths;
  ScopedLock lock(dllinkmutex);
  for (const link_map* entry = _rtld_debug.r_map->l_next; entry; entry = entry->l_next)
    paths.emplace_back(entry->l_name);
  return paths;
}

std::vector<std::string> LinkerTest::events() {
  std::string text;
  for (const std::string& message : log->messages()) text += message;
  log->clear();
  return events_in(text);
}

testing::AssertionResult LinkerTest::nothing_left() {
  const int blocks = arena().rewind();
  if (blocks == 0 && outstanding == 0 && loaded().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << blocks << " blocks, " << outstanding << " other resources, "
                                     << testing::PrintToString(loaded());
}

}  // namespace test
}  // namespace ravix

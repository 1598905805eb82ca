#include "loader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "base/arithmetic.h"
#include "checked_heap.h"
#include "object.h"
#include "omn_errors.h"
#include "relocate.h"
#include "rtld/dl.h"
#include "rtld_services/services.h"
#include "support/temp_dir.h"

namespace ravix::fuzz {
namespace {

constexpr uint32_t kLargestMapping = 1 * kMiB;
constexpr const char* kNeededModules[] = {"libleaf.so", "libleft.so", "libright.so"};

ByteView served;
bool serve_mapped = false;

// Its descriptor is its address.
struct OpenFile {
  Block bytes;
  uint32_t position = 0;

  int32_t copy_out(uint32_t offset, void* destination, uint32_t count) const {
    const ByteView rest = bytes.subspan(std::min<size_t>(offset, bytes.size()));
    count = std::min<size_t>(count, rest.size());
    memcpy(destination, rest.data(), count);
    return static_cast<int32_t>(count);
  }
};

OpenFile& file_of(int fd) { return *dsp_pointer<OpenFile>(static_cast<uint32_t>(fd)); }

// Only the current directory has files, so a module that needs itself by ever new paths finds none.
std::optional<ByteView> find_file(std::string_view path) {
  static const auto needed = [] {
    std::map<std::string_view, Bytes> files;
    for (const char* name : kNeededModules) files[name] = module_file(name);
    return files;
  }();
  if (path.starts_with("./")) path.remove_prefix(2);
  if (path == kFuzzedModule) return served;
  const auto found = needed.find(path);
  return found == needed.end() ? std::nullopt : std::optional<ByteView>(found->second);
}

int open_file(const char* path, int) {
  const std::optional<ByteView> contents = find_file(path);
  errno = ENOENT;
  if (!contents) return -1;
  const auto* file = new (checked_allocate(sizeof(OpenFile))) OpenFile{Block(*contents)};
  return static_cast<int>(dsp_address(file));
}

int close_file(int fd) {
  file_of(fd).~OpenFile();
  checked_free(&file_of(fd));
  return 0;
}

int32_t read_file(int fd, void* destination, uint32_t count) {
  OpenFile& file = file_of(fd);
  const int32_t copied = file.copy_out(file.position, destination, count);
  file.position += copied;
  return copied;
}

int32_t seek_file(int fd, int32_t offset, int whence) {
  OpenFile& file = file_of(fd);
  if (offset < 0) return -1;
  const size_t origin = whence == SEEK_END   ? file.bytes.size()
                        : whence == SEEK_CUR ? file.position
                                             : 0;
  file.position = origin + offset;
  return static_cast<int32_t>(file.position);
}

int open_mapped(const char*, const char*, const char* path, const char*, int* fd, int* length) {
  *fd = open_file(path, 0);
  if (*fd == -1) return OMN_ERR_NOSUCH;
  *length = static_cast<int>(file_of(*fd).bytes.size());
  return OMN_SUCCESS;
}

// The sizes of the mappings, by their addresses. A pool's workers use it too.
std::mutex mappings_mutex;
std::map<uint32_t, uint32_t> mappings;

uint32_t map_pages(uint32_t, uint32_t length, uint32_t, uint32_t, int fd, uint32_t offset, void*) {
  if (length == 0 || length > kLargestMapping) return kMapFailed;
  const uint32_t size = align_up(length, kPageSize);
  void* pages = memset(checked_allocate(size, kPageSize), 0, size);
  if (fd != -1) file_of(fd).copy_out(offset, pages, length);
  const std::lock_guard lock(mappings_mutex);
  mappings[dsp_address(pages)] = size;
  return dsp_address(pages);
}

int protect_pages(uint32_t address, uint32_t length, uint32_t protection, void*) {
  const std::lock_guard lock(mappings_mutex);
  require(std::ranges::any_of(mappings,
                              [&](const auto& mapping) {
                                return fits(address - mapping.first, length, mapping.second);
                              }),
          "the linker protects only pages that it has mapped");
  require(!(protection & KAVO_PERM_WRITE) || !(protection & KAVO_PERM_EXECUTE),
          "code is never writable");
  if (!thorough()) return 0;
  return kavo_mem_mprotect(dsp_pointer(address), length, protection & ~KAVO_PERM_EXECUTE);
}

int unmap_pages(uint32_t address, uint32_t length, void*, const mapbases*) {
  protect_pages(address, length, KAVO_PERM_READ | KAVO_PERM_WRITE, nullptr);
  const std::lock_guard lock(mappings_mutex);
  const auto mapping = mappings.extract(address);
  require(mapping && mapping.mapped() == align_up(length, kPageSize), "a mapping goes as a whole");
  checked_free(dsp_pointer(address));
  return 0;
}

void look_up(void* handle, const char* name) {
  Dl_info info{};
  if (!dladdr(dlsym(handle, name), &info)) return;
  read_text(info.dli_fname);
  read_text(info.dli_sname);
}

void question(void* handle, bool lazy) {
  for (const char* name : {"leaf", "left", "right", "top", "notes", "malloc", "absent"})
    look_up(handle, name);
  for (int request = RTLD_DI_LAYOUT; request <= RTLD_DI_LOAD_SIZE; ++request) {
    uint32_t answer = 0;
    dlinfo(handle, request, &answer);
  }
  // As the module's calls through its PLT would.
  const auto& obj = *static_cast<const rtld_obj*>(handle);
  for (uint32_t index = 0; lazy && index <= obj.plt_rela.size(); ++index) _rtld_bind(obj, index);
}

void* open(LoadOptions options) {
  const int mode = (options.lazy ? RTLD_LAZY : RTLD_NOW) | (options.global ? RTLD_GLOBAL : 0) |
                   (options.big_image ? RTLD_BIMG : 0);
  serve_mapped = options.source == LoadOptions::kMappedFile;
  if (options.source != LoadOptions::kBuffer) return dlopen(kFuzzedModule, mode);
  const Block buffer(served);
  return dlopenbuf(kFuzzedModule, buffer.data(), buffer.size(), mode);
}

}  // namespace

rtld_vtbl guarded_services() {
  rtld_vtbl table = shell_service_table();
  table.system = {.open = open_file,
                  .close = close_file,
                  .read = read_file,
                  .lseek = seek_file,
                  .mmap = map_pages,
                  .munmap = unmap_pages,
                  .mprotect = protect_pages};
  table.island_map = {map_pages, unmap_pages, protect_pages};
  table.island_mmap2 = [](uint32_t hint, uint32_t length, uint32_t protection, uint32_t flags,
                          int fd, uint32_t offset, void* context, uint32_t) {
    return map_pages(hint, length, protection, flags, fd, offset, context);
  };
  table.mapped_open = {.open = open_mapped,
                       .close = close_file,
                       .map =
                           [](int fd, void** address, uint32_t* length) {
                             *address = file_of(fd).bytes.data();
                             *length = static_cast<uint32_t>(file_of(fd).bytes.size());
                             return OMN_SUCCESS;
                           },
                       .unmap = [](int) { return OMN_SUCCESS; },
                       .permitted = [](const char*) -> int { return serve_mapped; }};
  return table;
}

bool load_and_unload(ByteView file, LoadOptions options, rtld_vtbl services) {
  if (!thorough()) services.post = nullptr;
  if (options.without_streams) services.stream_hash = {};
  require(_rtld_set_vtbl(&services) == 1, "the linker takes the service table");
  served = file;
  void* handle = open(options);
  if (!handle) return false;
  question(handle, options.lazy);
  require(dlclose(handle) == 0, "what was opened can be closed");
  return true;
}

std::vector<Bytes> signed_modules() {
  std::vector<Bytes> files;
  for (const char* name : {"leaf", "left", "right", "top", "run_path", "shifted", "per_thread",
                           "island", "split3", "split4", "fuzz_notes"})
    files.push_back(module_file(std::string("lib") + name + ".so"));
  return files;
}

Bytes module_file(const std::string& name) {
  const std::string contents = test::read_file(RAVIX_TEST_MODULES "/" + name);
  return {contents.begin(), contents.end()};
}

// The build sends the linker's call of _rtld_digest_dynamic here.
extern "C" int real_digest_dynamic(rtld_obj& obj);
extern "C" int digest_without_code(rtld_obj& obj) {
  const int result = real_digest_dynamic(obj);
  obj.init = obj.fini = [] {};
  return result;
}

}  // namespace ravix::fuzz

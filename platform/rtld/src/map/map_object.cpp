// Where a module's bytes come from, and which thread maps them.
#include "map/map_object.h"

#include <utility>

#include "diagnostics.h"

namespace ravix {
namespace {

constexpr char kLibraryPathVariable[] = "ZINT_LIBRARY_PATH";

// The application processor's whole file, mapped into the PD for the length of one load.
class MappedFile {
 public:
  explicit MappedFile(const char* path) : path_(path) {}
  ~MappedFile() { release(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Also succeeds, with an empty extent, when the file has to be read by path instead.
  [[nodiscard]] int open();
  void release();

  [[nodiscard]] FileExtent extent() const { return extent_; }
  void store_times(LoadTimes& times) const {
    times.application_open = open_time_;
    times.mapped_open = total_time_;
  }

 private:
  // These two results are no error: open() returns 0 with the extent still empty, and map_from()
  // then leaves the file to be read by path.
  static bool asks_for_fallback(int result) {
    constexpr int kNotOffered = 20;
    return result == kNotOffered || result == OMN_ERR_ACCESS;
  }

  int map();

  const rtld_vtbl::MappedOpen& service_ = _rtld_vtbl.mapped_open;
  const char* path_;
  // -1 means that there is nothing to release, which lets release() be called both explicitly and
  // by the destructor.
  int fd_ = -1;
  int length_ = 0;
  bool mapped_ = false;
  FileExtent extent_{};
  uint64_t open_time_ = 0;
  uint64_t total_time_ = 0;
};

int MappedFile::open() {
  if (!service_.permitted || !service_.permitted(path_)) return 0;
  const Stopwatch watch;
  RTLD_TRACE("file Open for %s\n", path_);
  int fd = -1;
  const int result = service_.open(kLibraryPathVariable, ";", path_, "r", &fd, &length_);
  if (asks_for_fallback(result)) return 0;
  if (result != 0)
    return RTLD_FAIL("cannot open the file %s, LIBRARY_PATH %s\n", path_, kLibraryPathVariable);

  // Set after the open has succeeded, so that release() never closes a descriptor that was not
  // obtained. If map() fails below, the destructor still closes this one.
  fd_ = fd;
  open_time_ = watch.elapsed();
  RTLD_TRACE("file Open fd successfull - filelen %d, path %s ,fd (%d)\n", length_, path_, fd_);
  const int mapping = map();
  total_time_ = watch.elapsed();
  return mapping;
}

// The length is the application processor's word; the mapping is what the PD has.
int MappedFile::map() {
  void* address = nullptr;
  uint32_t mapped = 0;
  mapped_ = length_ >= 0 && service_.map(fd_, &address, &mapped) == 0;
  // cmp_greater compares the signed length with the unsigned size by value. A length of 5000 fails
  // against 4096 mapped bytes and passes against 8192, with an extent of 5000. When the mapping is
  // too short, mapped_ stays true and release() undoes it.
  if (!mapped_ || std::cmp_greater(length_, mapped))
    return RTLD_FAIL("mapping the file (%s) fd (%d) fdlen (0x%x) failed\n", path_, fd_, length_);
  RTLD_TRACE("fd mapped successfull - returned addr 0x%x\n", address);
  extent_ = {dsp_address(address), static_cast<uint32_t>(length_)};
  return 0;
}

void MappedFile::release() {
  if (fd_ == -1) return;
  const Stopwatch watch;
  RTLD_TRACE("Unmapping the memory for fd %d\n", fd_);
  if (const int result = mapped_ ? service_.unmap(fd_) : 0) {
    RTLD_LOG(ZAL_LOG_ERROR, "Error %d unmapping the file (%s) fd (%d) fdlen (0x%x) failed\n",
             result, path_, fd_, length_);
  }
  service_.close(std::exchange(fd_, -1));
  total_time_ += watch.elapsed();
}

struct map_object_job {
  // A copy, so that map_from() can switch the file operations for this one job and leave the
  // shared table as it is.
  rtld_vtbl table;
  const char* path;
  MemfilePtr file;
  int mode;
  ObjectPtr result;

  void run() { result = _rtld_map_object_ex(path, table, std::move(file), mode); }
};

void call_map_object(void* job) {
  RTLD_TRACE("call_map_object in thread");
  static_cast<map_object_job*>(job)->run();
}

// The job may wait for the OEM configuration, whose own load needs a worker too.
int run_on_pool(map_object_job& job) {
  PoolWaiter pool(_rtld_vtbl);
  RTLD_TRACE("posting map object");
  if (pool.post(call_map_object, &job) != 0)
    return RTLD_FAIL("ERROR POSTING MAP OBJECT for %s", job.path);

  void* const context = &job;
  // A collect can succeed with `done` still 0, so it is repeated. The job lives in the frame of
  // map_from(), and the worker writes its result there.
  for (int done = 0, completed = 0; !done;) {
    RTLD_TRACE("collecting");
    if (_rtld_vtbl.collect(&context, &done, 1, &completed) != 0)
      return RTLD_FAIL("Collecting call_map_object failed for %s", job.path);
    RTLD_TRACE("done:%d", done);
  }
  RTLD_TRACE(": collected");
  return 0;
}

ObjectPtr map_from(const char* path, FileExtent buffer, int mode) {
  map_object_job job = {.table = _rtld_vtbl, .path = path, .mode = mode};
  if (buffer.base != 0) {
    job.file = make_memfile(buffer);
    if (!job.file) return nullptr;
    use_memfile_operations(job.table.system);
  }

  const rtld_vtbl& table = _rtld_vtbl;
  // The pool is used when signature check, stream hash, post and collect are all there; if one is
  // missing, the job runs on the calling thread. Either way a failed mapping shows as a null
  // result.
  if (!table.verify.start || !table.stream_hash.init || !table.post || !table.collect)
    job.run();
  else if (run_on_pool(job) != 0)
    return nullptr;
  return std::move(job.result);
}

ObjectPtr try_preloaded(const char* path, int mode) {
  const rtld_vtbl& table = _rtld_vtbl;
  // Just the lowest bit of the answer counts: 3 means preloaded, 2 does not.
  if (!table.is_preloaded || !table.map_preloaded || !(table.is_preloaded(path) & 1))
    return nullptr;
  ObjectPtr obj = _rtld_map_object_ex_preload(path, table, mode, 0, 0);
  if (!obj) {
    RTLD_LOG(ZAL_LOG_HIGH,
             "WARNING: Failed to map the preload library %s, fallback to regular dynamic loading",
             path);
  }
  return obj;
}

}  // namespace

ObjectPtr _rtld_map_object(const char* path, FileExtent buffer, int mode) {
  // A preloaded library comes first, even when the caller passed a buffer. If it cannot be mapped,
  // the nullptr leads on to the ordinary ways.
  if (ObjectPtr preloaded = try_preloaded(path, mode)) return preloaded;
  if (buffer.base != 0) return map_from(path, buffer, mode);

  MappedFile file(path);
  if (file.open() != 0) return nullptr;
  ObjectPtr obj = map_from(path, file.extent(), mode);
  // Released here and not left to the destructor, because release() adds the time for unmapping
  // and closing to the total that store_times() copies into the object.
  file.release();
  if (obj) file.store_times(obj->times);
  return obj;
}

bool is_library_version_verification_enabled(const rtld_vtbl& table) {
  return table.verify.start && table.check_version;
}

}  // namespace ravix

#include "modules/mapper.h"

#include <utility>

#include "ZAL/mmap.h"
#include "ZAL/process.h"
#include "base/heap.h"
#include "base/thread.h"
#include "idl/skeleton.h"
#include "kavo/system.h"
#include "ravix_invoke/buffer_ref.h"
#include "ravix_invoke/process.h"
#include "ravix_process/process.h"
#include "test_module.h"

namespace ravix::test::mapper {
namespace {

int hold(const remote_arg& buffer) {
  constexpr uint64_t kPauseUs = 200;
  auto& gate = *static_cast<loopback::Gate*>(remote_buf_data(&buffer));
  ++gate.entered;
  while (!gate.open) kavo_timer_sleep(kPauseUs);
  return OMN_SUCCESS;
}

int map(int32_t fd, uint64_t length, int32_t prot, int64_t offset, uint32_t* address) {
  void* mapped = ZAL_mmap(nullptr, length, prot, 0, fd, offset);
  if (mapped == ZAL_MAP_FAILED) return OMN_ERR_MAPFAILED;
  *address = dsp_address(mapped);
  return OMN_SUCCESS;
}

int unmap(uint32_t address, uint32_t length) { return ZAL_munmap(dsp_pointer(address), length); }

int get(int32_t fd, uint32_t* address, uint64_t* physical) {
  void* mapped = nullptr;
  const int code = ZAL_mmap_get(fd, &mapped, physical);
  *address = dsp_address(mapped);
  return code;
}

int exchange(uint32_t address, uint32_t word, uint32_t* previous) {
  *previous = std::exchange(*dsp_pointer<uint32_t>(address), word);
  return OMN_SUCCESS;
}

int protect(uint32_t address, uint32_t length, int32_t prot) {
  return ZAL_mem_mprotect(dsp_pointer(address), length, prot);
}

int buffer_ref(int32_t fd, int32_t operation, uint32_t* address, uint32_t* length) {
  return ravix_buffer_ref(fd, BufferRef{operation}, address, length, nullptr);
}

int request(ZAL_mem_req question, ZAL_mem_req* answer) {
  *answer = question;
  return ZAL_mem_request(answer);
}

int map_from_own_thread(int32_t fd) {
  constexpr uint32_t kStackSize = 4096;
  const auto stack = stack_make_array<std::byte>(kStackSize);
  const auto body = [](void* fd_and_result) {
    int& word = *static_cast<int*>(fd_and_result);
    uint32_t address = 0;
    word = map(word, 1, ZAL_PROT_READ, 0, &address);
  };
  int word = fd;
  kavo_thread_t thread = 0;
  if (start_thread_for_callers(thread, {"mapper", stack.get(), kStackSize, kDefaultPriority}, body,
                               &word))
    return OMN_ERR_THREADCREATE;
  kavo_thread_join(thread, nullptr);
  return word;
}

int count_fd_maps(uint32_t* count) {
  *count = current_invoke_process()->fd_count;
  return OMN_SUCCESS;
}

int skel_invoke(uint32_t sc, remote_arg* args) {
  if (REMOTE_SCALARS_METHOD(sc) == kHold) return hold(args[0]);
  using idl::on;
  return idl::dispatch(
      sc, args, on(kMap, map), on(kUnmap, unmap), on(kGet, get), on(kPut, ZAL_mmap_put),
      on(kLength, zint_mmap_fd_getinfo), on(kExchange, exchange), on(kProtect, protect),
      on(kAddRef, zint_addref_mmap), on(kRelease, zint_release_mmap), on(kBufferRef, buffer_ref),
      on(kRequest, request), on(kBorrow, ZAL_apps_mem_request), on(kGiveBack, ZAL_apps_mem_release),
      on(kMapFromOwnThread, map_from_own_thread), on(kCountFdMaps, count_fd_maps));
}

const TestModule kModule(kName, skel_invoke);

}  // namespace
}  // namespace ravix::test::mapper

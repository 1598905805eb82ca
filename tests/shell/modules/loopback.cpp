#include "modules/loopback.h"

#include <algorithm>
#include <cstring>

#include "ZAL/mmap.h"
#include "ZAL/process.h"
#include "idl/skeleton.h"
#include "kavo/memory.h"
#include "kavo/system.h"
#include "kavo/thread.h"
#include "kavo_host/address_space.h"
#include "ravix_invoke/process.h"
#include "ravix_process/process.h"
#include "test_module.h"

namespace ravix::test::loopback {
namespace {

int copy(uint32_t sc, remote_arg* args) {
  const remote_arg* const outputs = args + REMOTE_SCALARS_INBUFS(sc);
  const uint32_t pairs = std::min(REMOTE_SCALARS_INBUFS(sc), REMOTE_SCALARS_OUTBUFS(sc));
  for (uint32_t pair = 0; pair < pairs; ++pair) {
    if (const uint32_t size = std::min(args[pair].buf.len, outputs[pair].buf.len)) {
      std::memmove(remote_buf_data(&outputs[pair]), remote_buf_data(&args[pair]), size);
    }
  }
  return OMN_SUCCESS;
}

int locate(uint32_t sc, remote_arg* args) {
  const uint32_t last = REMOTE_SCALARS_BUFFERS(sc) - 1;
  std::memcpy(remote_buf_data(&args[last]), args, last * sizeof(remote_arg));
  return OMN_SUCCESS;
}

int invert_handles(uint32_t sc, remote_arg* args) {
  const remote_arg* const inputs = args + REMOTE_SCALARS_BUFFERS(sc);
  remote_arg* const outputs = args + REMOTE_SCALARS_LENGTH(sc) - REMOTE_SCALARS_OUTHANDLES(sc);
  for (uint32_t index = 0; index < REMOTE_SCALARS_OUTHANDLES(sc); ++index) {
    outputs[index].h64 = ~inputs[index].h64;
  }
  return OMN_SUCCESS;
}

int increment(uint32_t sc, remote_arg* args) {
  for (const remote_arg& handle :
       std::span(args + REMOTE_SCALARS_BUFFERS(sc), REMOTE_SCALARS_INHANDLES(sc))) {
    void* const byte = ZAL_mmap(nullptr, 1, KAVO_PERM_READ | KAVO_PERM_WRITE, 0, handle.dma.fd, 0);
    if (reinterpret_cast<intptr_t>(byte) == -1) return OMN_ERR_MAPFAILED;
    ++std::atomic_ref(*static_cast<uint8_t*>(byte));
    if (const int error = ZAL_munmap(byte, 1)) return error;
  }
  return OMN_SUCCESS;
}

int wait_at_gate(std::span<Gate> gate) {
  constexpr uint64_t kPauseUs = 200;
  ++gate[0].entered;
  while (!gate[0].open) kavo_timer_sleep(kPauseUs);
  return OMN_SUCCESS;
}

int count_mappings(uint32_t* count) {
  *count = kavo_host::ram_mapping_count();
  return OMN_SUCCESS;
}

int count_mappings_of(uint64_t address, uint64_t size, uint32_t* count) {
  *count = kavo_host::ram_mapping_count({address, size});
  return OMN_SUCCESS;
}

int translate(uint32_t address, uint64_t* iova) {
  const auto mapping = kavo_host::find_mapping(address);
  if (mapping && mapping->iova) *iova = mapping->iova + (address - mapping->address);
  return OMN_SUCCESS;
}

int thread_id(uint32_t* id) {
  *id = kavo_thread_get_id();
  return OMN_SUCCESS;
}

int enter_secure_state() {
  return ravix_invoke_set_secure_state(current_invoke_process(), nullptr, kSecureState);
}

int send_early_signal(uint32_t thread) { return ZAL_send_early_signal(thread, 1); }

int skel_invoke(uint32_t sc, remote_arg* args) {
  switch (REMOTE_SCALARS_METHOD(sc)) {
    case kCopy:
      return copy(sc, args);
    case kLocate:
      return locate(sc, args);
    case kInvertHandles:
      return invert_handles(sc, args);
    case kIncrement:
      return increment(sc, args);
  }
  return idl::dispatch(
      sc, args, idl::on(kWaitAtGate, wait_at_gate), idl::on(kCountMappings, count_mappings),
      idl::on(kTranslate, translate), idl::on(kThreadId, thread_id),
      idl::on(kEnterSecureState, enter_secure_state), idl::on(kSendEarlySignal, send_early_signal),
      idl::on(kCountMappingsOf, count_mappings_of));
}

const TestModule kModule(kName, skel_invoke);

}  // namespace
}  // namespace ravix::test::loopback

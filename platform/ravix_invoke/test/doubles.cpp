#include "doubles.h"

#include <span>

#include "base/debug_ring.h"
#include "dsp_ptr.h"
#include "kavo_host/address_space.h"
#include "kavo_host/cache.h"
#include "omn_errors.h"
#include "wire/root_pd.h"

namespace ravix::test {
namespace {

constexpr uint32_t kMemorySize = 4 << 20;

InvokeTest* current = nullptr;

int note_cache_call(const kavo_host::CacheCall& call) {
  if (call.address - dsp_address(&gdbgbuf) < sizeof(gdbgbuf)) return KAVO_EOK;
  const CacheCall& noted =
      current->cache_calls.emplace_back(call.operation, call.address, call.size, call.stream_id);
  return current->cache_call_fails && current->cache_call_fails(noted) ? KAVO_EFAILED : KAVO_EOK;
}

}  // namespace

InvokeTest::InvokeTest() : memory_(kavo_host::map_private(kMemorySize)) {
  current = this;
  kavo_host::observe_cache_calls(note_cache_call);
  EXPECT_EQ(ravix_invoke_process_create(&proc), OMN_SUCCESS);
}

InvokeTest::~InvokeTest() {
  const uint64_t no_secure_stream = 0;
  EXPECT_EQ(ravix_invoke_set_secure_state(proc, &no_secure_stream, 0), OMN_SUCCESS);
  ravix_invoke_process_destroy(proc);
  kavo_host::observe_cache_calls(nullptr);
  EXPECT_TRUE(mapped.empty()) << "a mapping was left behind";
}

// The build binds the invocation layer's calls to these.
extern "C" {

int fake_mmap(int, uint64_t iova, uint64_t, uint64_t size, uint32_t, uint32_t permission, int,
              uint64_t* address) {
  if (current->maps_allowed-- <= 0) return OMN_ERR_UNSUPPORTED;
  *address = current->address_of(iova);
  current->mapped.push_back({current->address_of(iova), static_cast<uint32_t>(size), permission});
  return OMN_SUCCESS;
}

int fake_munmap(uint64_t address, uint64_t size, int) {
  const auto found = std::ranges::find_if(current->mapped, [&](const InvokeTest::Mapped& mapping) {
    return mapping.address == address && mapping.size == size;
  });
  if (found == current->mapped.end()) return OMN_ERR_NOMAPPING;
  current->mapped.erase(found);
  return OMN_SUCCESS;
}

int fake_mmap_validate(int, uint64_t iova, uint64_t, uint64_t, uint32_t, uint32_t, uint32_t,
                       uint64_t* address) {
  *address = current->address_of(iova - iova % kPage);
  return OMN_SUCCESS;
}

int fake_cpu_capabilities(uint64_t* capabilities) {
  *capabilities = kCpuEarlyWakeup;
  return OMN_SUCCESS;
}

int fake_kmem_handle(void*) { return OMN_SUCCESS; }

int fake_driver(int, int, uint32_t, std::span<const uint32_t> words) {
  current->commits.emplace_back(words.begin(), words.end());
  return OMN_SUCCESS;
}

int fake_module(uint32_t, uint32_t, remote_arg* args) {
  return current->module ? current->module(args) : OMN_SUCCESS;
}

}  // extern "C"
}  // namespace ravix::test

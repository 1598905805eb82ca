// How the application registers its packet queues, and signals those that use no signal driver.
#pragma once

#include "idl/method.h"

namespace ravix::dspqueue_rpc {

inline constexpr char kUri[] = RAVIX_SESSION_URI(dspqueue_rpc);

// (the descriptor of the process state block); it comes before the first queue
inline constexpr idl::Method<int32_t> kInitProcessState{2};
// (index, descriptor, the header's queue count, queue id)
inline constexpr idl::Method<uint32_t, int32_t, uint32_t, uint64_t*> kCreateQueue{3};
inline constexpr idl::Method<uint64_t> kDestroyQueue{4};
inline constexpr idl::Method<uint64_t, uint32_t*> kIsImported{5};
// Waits for news of any queue, and gives kSignalled or kCancelled.
inline constexpr idl::Method<uint32_t*> kWaitSignal{6};
inline constexpr idl::Method<> kCancelWaitSignal{7};
// The application's counts in the process state block have changed.
inline constexpr idl::Method<> kSignal{8};
inline constexpr idl::Method<uint64_t, uint32_t*> kQueueMonitor{9};  // not supported
// As kCreateQueue, then (the number of configuration entries, their ids, their values)
inline constexpr idl::Method<uint32_t, int32_t, uint32_t, uint64_t*, uint32_t,
                             std::span<const uint32_t>, std::span<const uint64_t>>
    kCreateQueue2{10};

inline constexpr uint32_t kSignalled = 1;
inline constexpr uint32_t kCancelled = 0xffffffff;

// The ids of configuration entries. The DSP only checks them.
enum dspqueue_config : uint32_t { kConfigNonZero = 0, kConfigAnyValue = 1 };

}  // namespace ravix::dspqueue_rpc

// A module that lends the application the packet-queue calls, for one queue at a time.
#pragma once

#include "ZAL/dspqueue.h"
#include "idl/method.h"

namespace ravix::test::queues {

inline constexpr char kName[] = "queues";

// In place of a time-out, it chooses the _noblock call.
inline constexpr uint32_t kNoBlock = 0xffffff00;

struct Summary {
  uint32_t flags;
  uint32_t num_buffers;
  uint32_t message_length;

  bool operator==(const Summary&) const = default;
};

// (queue id, whether a packet callback echoes)
inline constexpr idl::Method<uint64_t, uint32_t> kImport{0};
inline constexpr idl::Method<> kClose{1};
// (time-out, flags, ...). Here and in kRead, an empty sequence is passed on as NULL.
inline constexpr idl::Method<uint32_t, uint32_t, std::span<const dspqueue_buffer>,
                             std::span<const uint8_t>>
    kWrite{2};
inline constexpr idl::Method<uint32_t, std::span<dspqueue_buffer>, std::span<uint8_t>, Summary*>
    kRead{3};
inline constexpr idl::Method<uint32_t, Summary*> kPeek{4};
// (delay, flags)
inline constexpr idl::Method<uint32_t, uint32_t> kWakeEarly{5};
inline constexpr idl::Method<uint32_t, uint64_t*> kStat{6};
// Echoes so many packets with the blocking calls. An echoed reference is a DEREF, and its `ptr` is
// the first byte that it names.
inline constexpr idl::Method<uint32_t> kEcho{7};
// Reads as kRead does without sequences, but in a job of the worker pool, which it collects. The
// read's result, or the pool's failure.
inline constexpr idl::Method<uint32_t> kReadInPool{8};

}  // namespace ravix::test::queues

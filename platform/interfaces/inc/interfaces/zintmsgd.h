// Log forwarding: how the application processor starts it, and how it receives records.
#pragma once

#include "idl/method.h"

// The slot queue. Served by name.
namespace ravix::zintmsgd_zint {

inline constexpr char kName[] = "zintmsgd_zint";

// The allocation flags with which kInit2 borrows its buffer. Flags of 0 are refused.
inline constexpr uint32_t kDefaultIonFlags = 0x80000000;

// (heap id, allocation flags, unused, buffer size, the application's address of the buffer)
inline constexpr idl::Method<int32_t, uint32_t, uint32_t, int32_t, uint32_t*> kInit{0};
// kInit with room for 31 lines.
inline constexpr idl::Method<> kInit2{1};
// Stops the ring if it is on, else the slot queue.
inline constexpr idl::Method<> kDeinit{2};

}  // namespace ravix::zintmsgd_zint

// Both ways. Served with sessions at kZintmsgd1Handle.
namespace ravix::zintmsgd_zint1 {

inline constexpr idl::Method<> kInit2{2};
inline constexpr idl::Method<> kDeinit{3};
// Starts the ring: (heap id, allocation flags, a bit for each level to forward, buffer size, the
// application's address of the buffer or 0 if the ring was on already)
inline constexpr idl::Method<int32_t, uint32_t, uint32_t, int64_t, uint64_t*> kInit3{4};
// Waits for text: (bytes written since the last wait; 0 when the ring is off)
inline constexpr idl::Method<uint64_t*> kWait{5};

}  // namespace ravix::zintmsgd_zint1

// Served by the application.
namespace ravix::zintmsgd_apps {

inline constexpr char kName[] = "zintmsgd_apps";

// (a zintmsgd_msg_slot)
inline constexpr idl::Method<std::span<const uint8_t>> kLog{0};

}  // namespace ravix::zintmsgd_apps

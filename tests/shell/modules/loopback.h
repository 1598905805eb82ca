// A test module that shows the application what the transport made of its calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "idl/method.h"

namespace ravix::test::loopback {

inline constexpr char kName[] = "loopback";

// These take any shape.
enum RawMethod : uint32_t {
  kCopy,           // each input buffer to the output of its number, as much as fits
  kLocate,         // the last buffer gets the remote_buf of each one before it
  kInvertHandles,  // each output handle gets the complement of the input handle of its number
  kIncrement,      // maps each input handle's buffer and adds 1 to the byte at its offset
};

// Lies in a Buffer, through which the application holds a call inside the module.
struct Gate {
  std::atomic<uint32_t> entered;
  std::atomic<uint32_t> open;
};

// (one Gate)
inline constexpr idl::Method<std::span<Gate>> kWaitAtGate{10};
// (how many of the PD's mappings have the chip's RAM behind them)
inline constexpr idl::Method<uint32_t*> kCountMappings{11};
// (a buffer's pages as a device address and a size, how many of the PD's mappings have any of
// them behind them)
inline constexpr idl::Method<uint64_t, uint64_t, uint32_t*> kCountMappingsOf{16};
// (a DSP address, the device address behind it or 0)
inline constexpr idl::Method<uint32_t, uint64_t*> kTranslate{12};
// (the serving thread's id)
inline constexpr idl::Method<uint32_t*> kThreadId{13};
// Puts the PD into the secure state, in which it places the buffers of later calls by itself.
inline constexpr idl::Method<> kEnterSecureState{14};
// (the PD thread whose caller is told to wake)
inline constexpr idl::Method<uint32_t> kSendEarlySignal{15};

}  // namespace ravix::test::loopback

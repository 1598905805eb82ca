// The interface of the module that the benchmark calls, and of the service that it calls back.
#pragma once

#include <cstdint>
#include <span>

#include "idl/stub.h"

namespace ravix::bench::workload {

inline constexpr const char* kName = "workload";

inline constexpr idl::Method<> kNothing{0};
// Copies the whole input to the output.
inline constexpr idl::Method<std::span<const std::byte>, std::span<std::byte>> kCopy{1};
// Copies only the first and the last byte, which shows that all of both buffers is mapped.
inline constexpr idl::Method<std::span<const std::byte>, std::span<std::byte>> kCopyEnds{2};
// Calls the service's only method this many times.
inline constexpr idl::Method<uint64_t> kCallBack{3};
// This many rounds of the module's HeapChurn.
inline constexpr idl::Method<uint64_t> kChurn{4};
// Starts reading the queue with this id, and stops.
inline constexpr idl::Method<uint64_t> kImportQueue{5};
inline constexpr idl::Method<> kCloseQueue{6};

inline constexpr const char* kServiceName = "workload_service";

inline constexpr size_t kPacketSize = 64;
// A packet with this flag is answered with the number of message bytes read so far, as a uint64_t.
inline constexpr uint32_t kPacketWantsTally = 0x100;

}  // namespace ravix::bench::workload

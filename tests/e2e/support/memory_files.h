// What an application can reach of the chip's RAM: every memory file that its process holds,
// mapped or not. Tests look there for what the PD keeps, as an attacking application would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace ravix::test {

// Calls `each` with every place, writable, where `bytes` lie in a memory file of this process,
// and returns how many there were.
size_t find_in_memory_files(std::span<const uint8_t> bytes,
                            const std::function<void(std::span<uint8_t>)>& each = {});

// The same within `memory` alone.
size_t find_in(std::span<uint8_t> memory, std::span<const uint8_t> bytes,
               const std::function<void(std::span<uint8_t>)>& each = {});

}  // namespace ravix::test

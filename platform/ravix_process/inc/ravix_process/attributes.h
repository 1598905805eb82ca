// The attributes that the application processor gave the process.
#pragma once

#include <cstdint>
#include <span>

#include "wire/process_attributes.h"

namespace ravix {

// The payload of the first entry with `id`, which may be unaligned. Its data() is nullptr when
// there is no such entry, or the entry does not lie wholly inside the buffer's `words` words.
[[nodiscard]] std::span<const uint8_t> process_attributes_shared_buffer_unpack(const void* buffer,
                                                                               uint32_t words,
                                                                               Attribute id);

// Keeps copies of the first 20 paths of a ';'-separated text, which must end within its bytes.
[[nodiscard]] int process_custom_dsp_libs(std::span<const uint8_t> text);
[[nodiscard]] std::span<char* const> get_custom_dsp_path_libs();

}  // namespace ravix

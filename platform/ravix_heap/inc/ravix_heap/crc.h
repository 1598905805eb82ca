// Table-driven CRCs. A NULL buffer stops the PD.
#pragma once

#include <cstdint>

namespace ravix {

// Whole computations over a number of bits.
[[nodiscard]] uint16_t crc_16_calc(const void* buffer, uint16_t bits);    // CRC-16/GENIBUS
[[nodiscard]] uint16_t crc_16_l_calc(const void* buffer, uint16_t bits);  // CRC-16/IBM-SDLC
[[nodiscard]] uint32_t crc_30_calc(const void* buffer, uint16_t bits);    // CRC-30/CDMA
// CRC-32/MPEG-2 for a seed of all ones. The result can seed the next buffer.
[[nodiscard]] uint32_t crc_32_calc(const void* buffer, uint16_t bits, uint32_t seed);

// Each continues a finished CRC, or starts one from 0.
[[nodiscard]] uint16_t crc_16_step(uint16_t crc, const void* buffer, uint16_t bytes);
[[nodiscard]] uint16_t crc_16_l_step(uint16_t crc, const void* buffer, uint16_t bytes);
[[nodiscard]] uint32_t crc_30_step(uint32_t crc, const void* buffer, uint16_t bits);

}  // namespace ravix

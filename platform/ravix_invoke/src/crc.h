// The CRC-32 of argument buffers: most significant bit first, from 0, and not inverted at the end.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ravix {

using CrcTable = std::array<uint32_t, 256>;

[[nodiscard]] constexpr CrcTable GenCrc32Tab(uint32_t polynomial) {
  CrcTable table{};
  for (uint32_t byte = 0; byte < table.size(); ++byte) {
    uint32_t crc = byte << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc << 1 ^ (crc >> 31 ? polynomial : 0);
    table[byte] = crc;
  }
  return table;
}

[[nodiscard]] constexpr uint32_t crc32_lut(std::span<const uint8_t> data, const CrcTable& table) {
  uint32_t crc = 0;
  for (const uint8_t byte : data) crc = table[crc >> 24 ^ byte] ^ crc << 8;
  return crc;
}

}  // namespace ravix

/*
 * Computes 16-, 30- and 32-bit CRCs from one template, a byte at a time through a lookup table
 * built at compile time, then bit by bit for a remainder shorter than a byte. The public functions
 * check the buffer for null and pick a variant. All but the 32-bit one complement the register on
 * the way in and out, which lets a result be passed back in to continue.
 */
#include "ravix_heap/crc.h"

#include <array>
#include <climits>

#include "base/assert.h"

namespace ravix {
namespace {

enum class BitOrder { MsbFirst, LsbFirst };

constexpr uint32_t kByteBits = CHAR_BIT;
constexpr uint32_t kByteMask = (1u << kByteBits) - 1;
constexpr int kRegisterBits = sizeof(uint32_t) * CHAR_BIT;

template <int kWidth, uint32_t kPolynomial, BitOrder kOrder>
class Crc {
 public:
  // For a width of 30 this is UINT32_MAX >> 2, or 0x3fffffff.
  static constexpr uint32_t kMask = UINT32_MAX >> (kRegisterBits - kWidth);

  // Runs the register over the first `bits` bits of a buffer.
  static uint32_t feed(uint32_t reg, const void* buffer, uint32_t bits) {
    static constexpr std::array kTable = make_table();
    const auto* byte = static_cast<const uint8_t*>(buffer);
    for (; bits >= kByteBits; bits -= kByteBits, ++byte) {
      // The MSB-first index stays below 256 only because the register never has bits above kWidth,
      // hence the mask after the left shift.
      reg = kMsbFirst ? kTable[*byte ^ reg >> (kWidth - kByteBits)] ^ (reg << kByteBits & kMask)
                      : kTable[(*byte ^ reg) & kByteMask] ^ reg >> kByteBits;
    }
    // With no bits left, `byte` may point just past the buffer and must not be read.
    return bits == 0 ? reg : feed_bits(reg, *byte, bits);
  }

  // Continues a CRC whose register starts as all ones and is complemented at the end.
  static uint32_t step(uint32_t crc, const void* buffer, uint32_t bits) {
    // The complement on entry undoes the one on exit, so stepping over A and then B equals one
    // step over both, if A ends on a whole byte. A `crc` of 0 begins a new sum.
    return feed(~crc & kMask, buffer, bits) ^ kMask;
  }

 private:
  static constexpr bool kMsbFirst = kOrder == BitOrder::MsbFirst;

  static constexpr uint32_t feed_bits(uint32_t reg, uint32_t byte, uint32_t bits) {
    for (uint32_t bit = 0; bit < bits; ++bit) {
      // Only bit 0 of this counts. Three bits of a byte are its top three in MSB-first order and
      // its lowest three otherwise.
      const uint32_t out =
          kMsbFirst ? reg >> (kWidth - 1) ^ byte >> (kByteBits - 1 - bit) : reg ^ byte >> bit;
      reg = (kMsbFirst ? reg << 1 & kMask : reg >> 1) ^ (out & 1 ? kPolynomial : 0);
    }
    return reg;
  }

  static constexpr std::array<uint32_t, kByteMask + 1> make_table() {
    std::array<uint32_t, kByteMask + 1> table{};
    for (uint32_t byte = 0; byte < table.size(); ++byte)
      table[byte] = feed_bits(0, byte, kByteBits);
    return table;
  }
};

using Crc16 = Crc<16, 0x1021, BitOrder::MsbFirst>;
using Crc16Reflected = Crc<16, 0x8408, BitOrder::LsbFirst>;
using Crc30 = Crc<30, 0x2030b9c7, BitOrder::MsbFirst>;
using Crc32 = Crc<32, 0x04c11db7, BitOrder::MsbFirst>;

const void* required(const void* buf_ptr) {
  if (!buf_ptr) RAVIX_FATAL("Assertion buf_ptr != NULL failed");
  return buf_ptr;
}

}  // namespace

uint16_t crc_16_calc(const void* buffer, uint16_t bits) {
  return Crc16::step(0, required(buffer), bits);
}

uint16_t crc_16_l_calc(const void* buffer, uint16_t bits) {
  return Crc16Reflected::step(0, required(buffer), bits);
}

uint32_t crc_30_calc(const void* buffer, uint16_t bits) { return crc_30_step(0, buffer, bits); }

uint32_t crc_32_calc(const void* buffer, uint16_t bits, uint32_t seed) {
  // Uses the seed as the register itself and returns it uncomplemented, so any inversion is up to
  // the caller.
  return Crc32::feed(seed, required(buffer), bits);
}

uint16_t crc_16_step(uint16_t crc, const void* buffer, uint16_t bytes) {
  // The product is 32 bits wide: 65535 bytes become 524280 bits without overflow.
  return Crc16::step(crc, required(buffer), bytes * kByteBits);
}

uint16_t crc_16_l_step(uint16_t crc, const void* buffer, uint16_t bytes) {
  if (!buffer) RAVIX_FATAL("Assertion byte_ptr != NULL failed");
  return Crc16Reflected::step(crc, buffer, bytes * kByteBits);
}

uint32_t crc_30_step(uint32_t crc, const void* buffer, uint16_t bits) {
  return Crc30::step(crc, required(buffer), bits);
}

}  // namespace ravix

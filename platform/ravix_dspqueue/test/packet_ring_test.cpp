// The ring on plain memory, where every byte that it touches can be watched.
#include "wire/packet_ring.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ravix {
namespace {

constexpr uint32_t kRingSize = 256;
constexpr dspqueue_ring_desc kLayout{24, kRingSize, 0, 12};

// Ends with the ring's last byte, so that a ring running past its end also leaves the array.
alignas(8) std::array<std::byte, kLayout.offset + kRingSize> memory;

// A ring does cache work on all that it touches.
struct WatchingCache : CoherentCache {
  static void invalidate(const void* bytes, size_t size) {
    const size_t offset = static_cast<const std::byte*>(bytes) - memory.data();
    // An address below the array wraps to a huge offset and fails the first test. Subtracting in
    // the second avoids an overflow of offset + size.
    ASSERT_TRUE(offset < memory.size() && size <= memory.size() - offset) << offset << "+" << size;
  }
  static void clean(const void* bytes, size_t size) { invalidate(bytes, size); }
};

class PacketRing : public testing::Test {
 protected:
  void store(uint32_t offset, uint32_t word) { memcpy(&memory[offset], &word, sizeof word); }

  // Both ends work on the same memory, so packets published by the writer can reach the reader.
  RingReader<WatchingCache> reader_{memory.data(), kLayout};
  RingWriter<WatchingCache> writer_{memory.data(), kLayout};
  PacketSlot slot_{};
};

TEST_F(PacketRing, APacketFitsExactlyWhenItLeavesUnreadBytesAndOneMoreWordAlone) {
  for (uint32_t read = 0; read < kRingSize; read += 8) {
    for (uint32_t write = 0; write < kRingSize; write += 8) {
      store(kLayout.read_state_offset, read);
      store(kLayout.write_state_offset, write);
      for (uint32_t length = 8; length <= kRingSize; length += 8) {
        // A packet that would cross the end starts again at 0 and also uses up the skipped tail.
        // For write 240 and length 24, that is 16 + 24 bytes, or 5 words.
        const uint32_t start = write + length <= kRingSize ? write : 0;
        const uint32_t words = ((start == write ? 0 : kRingSize - write) + length) / 8;
        bool fits = start == write || length < write;
        // The write position may not land on or pass the read position, as equal positions mean an
        // empty ring. With both at 0, length 248 fits and 256 does not.
        for (uint32_t word = 1; word <= words; ++word)
          fits &= (write + 8 * word) % kRingSize != read;
        ASSERT_EQ(writer_.reserve({.length = length}, slot_), fits ? 0 : OMN_ERR_WOULDBLOCK)
            << read << " " << write << " " << length;
      }
    }
  }
}

TEST_F(PacketRing, StaysInsideItsMemoryWhateverThatHolds) {
  std::minstd_rand random;
  // Mostly multiples of 8 up to 272, a little beyond the ring, and about once in 16 a value around
  // the 32-bit wrap, to provoke overflowing sums.
  const auto word = [&] { return random() % 16 == 0 ? 0 - random() % 64 : random() % 35 * 8; };
  std::vector<std::byte> message(kRingSize);
  std::vector<dspqueue_buffer> buffers(kRingSize / sizeof(dspqueue_buffer));
  int moved = 0;
  // A failed assertion in WatchingCache returns only from that function, so the loop has to look
  // for failures itself.
  for (int round = 0; round < 50'000 && !HasFailure(); ++round) {
    store(random() % 2 ? kLayout.read_state_offset : kLayout.write_state_offset, word());
    const uint32_t header = kLayout.offset + random() % kRingSize / 8 * 8;
    store(header, word() - random() % 8);
    store(header + 4, random() & 0x70003);

    if (reader_.peek(slot_) == OMN_SUCCESS) {
      reader_.copy_buffers(slot_, buffers.data());
      reader_.copy_message(slot_, message.data());
      reader_.consume(slot_);
      ASSERT_LT(slot_.next, kRingSize);
      ++moved;
    }
    const PacketContents packet{
        0, {buffers.data(), random() % 3}, {message.data(), random() % 200}};
    if (writer_.reserve(packet.header(), slot_) == OMN_SUCCESS) writer_.publish(slot_, packet);
  }
  // Without this the test would also pass if the reader refused every packet.
  EXPECT_GT(moved, 1000);
}

}  // namespace
}  // namespace ravix

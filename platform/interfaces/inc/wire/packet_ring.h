// The two ends of a ring of packets, for both processors.
//
// An end trusts nothing in the shared memory, its own position included: it loads each value once,
// checks it, and touches no byte outside its ring and the two states. It neither locks, waits nor
// logs, so it also runs on plain memory.
//
// A packet is never split. One that does not fit before the end of the ring leaves only its header
// there, and is stored whole at the start.
#pragma once

#include <atomic>
#include <bit>
#include <cstring>
#include <span>

#include "omn_errors.h"
#include "wire/dspqueue.h"

namespace ravix {

// The Cache of an end whose memory needs no maintenance.
struct CoherentCache {
  static void invalidate(const void*, size_t) {}  // before reading what the peer wrote
  static void clean(const void*, size_t) {}       // after writing what the peer reads
  static void barrier() {}
};

// What a writer is given. It must be within the DSPQUEUE_MAX_ limits.
struct PacketContents {
  uint32_t flags;
  std::span<const dspqueue_buffer> buffers;
  std::span<const std::byte> message;

  [[nodiscard]] dspqueue_packet_header header() const {
    uint32_t all = flags & ~(DSPQUEUE_PACKET_FLAG_BUFFERS | DSPQUEUE_PACKET_FLAG_MESSAGE);
    if (!buffers.empty()) all |= DSPQUEUE_PACKET_FLAG_BUFFERS;
    if (!message.empty()) all |= DSPQUEUE_PACKET_FLAG_MESSAGE;
    const size_t length = sizeof(dspqueue_packet_header) + buffers.size_bytes() + message.size();
    return {.length = static_cast<uint32_t>(length),
            .flags = static_cast<uint16_t>(all | DSPQUEUE_PACKET_FLAG_USER_READY),
            .buffer_count = static_cast<uint8_t>(buffers.size())};
  }
};

// A packet's checked place in its ring.
struct PacketSlot {
  dspqueue_packet_header header;
  uint32_t position;  // where a reader finds the header
  uint32_t start;     // where the whole packet lies: the same, or 0
  uint32_t next;      // the position after it

  [[nodiscard]] uint32_t buffers_at() const { return start + sizeof(header); }
  [[nodiscard]] uint32_t message_at() const {
    return start + header.message_offset(header.num_buffers());
  }
};

// What a reader and a writer have in common.
template <typename Cache>
class RingEnd {
 public:
  [[nodiscard]] uint32_t size() const { return size_; }
  // One word always stays free, so that equal positions can only mean an empty ring.
  [[nodiscard]] uint32_t capacity() const { return size_ - kPacketAlignment; }

  // How many packets each end has moved, modulo 2^32.
  [[nodiscard]] uint32_t count() const { return count_; }
  [[nodiscard]] uint32_t peer_count() const { return load(peer_->packet_count); }

  // An end that is about to sleep says so and then looks at the ring once more; its peer moves a
  // packet and then asks. At least one of the two sees the other.
  void begin_waiting() { add_waiters(1); }
  void end_waiting() { add_waiters(-1); }
  [[nodiscard]] bool peer_is_waiting() const { return load(peer_->waiting_count) != 0; }

 protected:
  struct Positions {
    uint32_t own;
    uint32_t peer;
  };

  RingEnd() = default;
  RingEnd(std::byte* buffer, const dspqueue_ring_desc& ring, uint32_t own, uint32_t peer)
      : bytes_(buffer + ring.offset),
        size_(ring.size),
        own_(reinterpret_cast<dspqueue_ring_state*>(buffer + own)),
        peer_(reinterpret_cast<const dspqueue_ring_state*>(buffer + peer)) {}

  [[nodiscard]] bool load_positions(Positions& positions) const {
    positions.peer = load(peer_->position);
    Cache::barrier();
    positions.own = own_->position.load(std::memory_order_relaxed);
    return is_position(positions.peer) && is_position(positions.own);
  }

  [[nodiscard]] uint32_t distance(uint32_t from, uint32_t to) const {
    return to >= from ? to - from : size_ - from + to;
  }

  // Places a packet, unless it and the tail that it skips take more than `room`, which is at most
  // the capacity.
  [[nodiscard]] bool place(dspqueue_packet_header header, uint32_t position, uint32_t room,
                           PacketSlot& slot) const {
    const uint64_t length = header.padded_length();
    const uint32_t tail = size_ - position;
    const bool wraps = length > tail;
    if (length + (wraps ? tail : 0) > room) return false;
    const uint32_t start = wraps ? 0 : position;
    const uint32_t end = start + static_cast<uint32_t>(length);
    slot = {header, position, start, end == size_ ? 0 : end};
    return true;
  }

  void advance_to(uint32_t position) {
    Cache::barrier();
    own_->position.store(position, std::memory_order_release);
    own_->packet_count.store(++count_);
    Cache::clean(own_, offsetof(dspqueue_ring_state, waiting_count));
  }

  [[nodiscard]] std::byte* at(uint32_t offset) const { return bytes_ + offset; }
  [[nodiscard]] std::atomic_ref<uint64_t> header_at(uint32_t position) const {
    return std::atomic_ref(*reinterpret_cast<uint64_t*>(at(position)));
  }

 private:
  [[nodiscard]] static uint32_t load(const std::atomic<uint32_t>& word) {
    Cache::invalidate(&word, sizeof(word));
    return word.load();
  }

  [[nodiscard]] bool is_position(uint32_t value) const {
    return value < size_ && value % kPacketAlignment == 0;
  }

  void add_waiters(int change) {
    own_->waiting_count.fetch_add(change);
    Cache::clean(&own_->waiting_count, sizeof(own_->waiting_count));
  }

  std::byte* bytes_ = nullptr;
  uint32_t size_ = 0;
  uint32_t count_ = 0;
  dspqueue_ring_state* own_ = nullptr;
  const dspqueue_ring_state* peer_ = nullptr;
};

// Whatever gives a code gives OMN_ERR_BADSTATE for a damaged ring, and changes nothing.
template <typename Cache = CoherentCache>
class RingReader : public RingEnd<Cache> {
 public:
  RingReader() = default;
  // `ring` must be valid in `buffer`, which must be aligned for packets.
  RingReader(std::byte* buffer, const dspqueue_ring_desc& ring)
      : RingEnd<Cache>(buffer, ring, ring.read_state_offset, ring.write_state_offset) {}

  [[nodiscard]] int bytes_in_use(uint32_t& bytes) const {
    typename RingEnd<Cache>::Positions positions;
    if (!this->load_positions(positions)) return OMN_ERR_BADSTATE;
    bytes = this->distance(positions.own, positions.peer);
    return OMN_SUCCESS;
  }

  // Finds the next packet; OMN_ERR_WOULDBLOCK if there is none.
  [[nodiscard]] int peek(PacketSlot& slot) const {
    typename RingEnd<Cache>::Positions positions;
    if (!this->load_positions(positions)) return OMN_ERR_BADSTATE;
    const uint32_t available = this->distance(positions.own, positions.peer);
    if (available == 0) return OMN_ERR_WOULDBLOCK;

    Cache::invalidate(this->at(positions.own), sizeof(dspqueue_packet_header));
    const auto header = std::bit_cast<dspqueue_packet_header>(
        this->header_at(positions.own).load(std::memory_order_relaxed));
    if (header.length < header.message_offset(header.num_buffers())) return OMN_ERR_BADSTATE;
    return this->place(header, positions.own, available, slot) ? OMN_SUCCESS : OMN_ERR_BADSTATE;
  }

  // The destination must have room for as much as the slot's header says.
  void copy_buffers(const PacketSlot& slot, dspqueue_buffer* to) const {
    copy(slot.buffers_at(), to, slot.header.num_buffers() * sizeof(dspqueue_buffer));
  }
  void copy_message(const PacketSlot& slot, void* to) const {
    copy(slot.message_at(), to, slot.header.message_length());
  }

  void consume(const PacketSlot& slot) { this->advance_to(slot.next); }

 private:
  void copy(uint32_t offset, void* to, size_t size) const {
    if (size == 0) return;
    Cache::invalidate(this->at(offset), size);
    memcpy(to, this->at(offset), size);
  }
};

template <typename Cache = CoherentCache>
class RingWriter : public RingEnd<Cache> {
 public:
  RingWriter() = default;
  RingWriter(std::byte* buffer, const dspqueue_ring_desc& ring)
      : RingEnd<Cache>(buffer, ring, ring.write_state_offset, ring.read_state_offset) {}

  [[nodiscard]] int bytes_in_use(uint32_t& bytes) const {
    typename RingEnd<Cache>::Positions positions;
    if (!this->load_positions(positions)) return OMN_ERR_BADSTATE;
    bytes = this->distance(positions.peer, positions.own);
    return OMN_SUCCESS;
  }

  // Finds room for a packet; OMN_ERR_WOULDBLOCK if there is none.
  [[nodiscard]] int reserve(dspqueue_packet_header header, PacketSlot& slot) const {
    typename RingEnd<Cache>::Positions positions;
    if (!this->load_positions(positions)) return OMN_ERR_BADSTATE;
    const uint32_t free = this->capacity() - this->distance(positions.peer, positions.own);
    header.sequence = static_cast<uint8_t>(this->count());
    return this->place(header, positions.own, free, slot) ? OMN_SUCCESS : OMN_ERR_WOULDBLOCK;
  }

  // `slot` must have been reserved with this packet's header.
  void publish(const PacketSlot& slot, const PacketContents& packet) {
    store_header(slot.position, slot.header);
    if (slot.start != slot.position) store_header(slot.start, slot.header);
    store(slot.buffers_at(), std::as_bytes(packet.buffers));
    store(slot.message_at(), packet.message);
    this->advance_to(slot.next);
  }

 private:
  void store_header(uint32_t position, dspqueue_packet_header header) {
    this->header_at(position).store(std::bit_cast<uint64_t>(header), std::memory_order_relaxed);
    Cache::clean(this->at(position), sizeof(header));
  }

  void store(uint32_t offset, std::span<const std::byte> bytes) {
    if (bytes.empty()) return;
    memcpy(this->at(offset), bytes.data(), bytes.size());
    Cache::clean(this->at(offset), bytes.size());
  }
};

}  // namespace ravix

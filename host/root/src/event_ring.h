// The journal's shared memory: a ring of 64-bit words, with many writers and one reader.
//
// A record is a header word and its payload. Writers take no lock and never wait, so a thread may
// fault or be killed at any point of a write without holding up the others. All that it leaves is
// a gap: zeros, or a header that is not marked complete.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "chip/unique_fd.h"

namespace ravix::root {

class EventRing {
 public:
  static constexpr uint64_t kCapacity = 1 << 19;  // in words

  // Both throw std::system_error.
  static chip::UniqueFd create_file();
  explicit EventRing(int file);
  ~EventRing();
  EventRing(const EventRing&) = delete;
  EventRing& operator=(const EventRing&) = delete;

  [[nodiscard]] static constexpr uint64_t words_for(uint64_t bytes) { return (bytes + 7) / 8; }

  // A record that is being written.
  class Draft {
   public:
    // Pads to whole words.
    void append(const void* data, size_t bytes);
    void commit();

   private:
    friend EventRing;
    Draft(EventRing& ring, uint64_t start, uint64_t header)
        : ring_(ring), start_(start), next_(start + 1), header_(header) {}

    EventRing& ring_;
    uint64_t start_;
    uint64_t next_;
    uint64_t header_;
  };

  // The last quarter of the ring is kept for vital records.
  enum class Rank { Routine, Vital };

  // Without room the record is counted as dropped.
  [[nodiscard]] std::optional<Draft> begin(uint16_t kind, uint64_t payload_words, Rank rank);
  [[nodiscard]] uint64_t dropped() const;

  // The rest is for the reader. It does not trust the memory, which a wild PD may scribble on.
  struct Record {
    uint16_t kind;
    std::vector<uint64_t> payload;
  };

  // Skip gaps only when no writer is left.
  enum class Gaps { Stop, Skip };

  [[nodiscard]] std::optional<Record> take(Gaps gaps);
  // Positions count words, and only grow.
  [[nodiscard]] uint64_t read_position() const { return read_position_; }
  [[nodiscard]] uint64_t write_position() const;

  // The reader arms the bell, looks for records once more, and only then waits for it.
  void arm_bell();
  void wait_for_bell();
  void ring_bell();

 private:
  struct Shared;

  std::atomic<uint64_t>& word_at(uint64_t position);
  void consume(uint64_t words);

  Shared* shared_;
  uint64_t read_position_ = 0;
};

}  // namespace ravix::root

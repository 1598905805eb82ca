// The channel between the application and the thread-queue driver: a mailbox for each calling
// thread, in the chip's RAM. Zeros are its initial state.
//
// A call goes straight to the PD thread that is paired with the mailbox, its partner. Without one
// it goes to the lobby, which the PD's start-up thread serves:
//
//   Idle ─┬─► ForPartner ─┬─► Taken ─► Answered
//         └─► ForLobby ───┘    ▲ │
//                              │ ▼ requeued, until its thread has been made
//                             Parked
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "chip/ram.h"
#include "transport/bell.h"
#include "transport/completion.h"
#include "transport/signals.h"
#include "wire/invocation.h"
#include "wire/thread_queue.h"

namespace ravix::transport {

// Of all the memory that the application shares or lends.
inline constexpr uint8_t kStreamId = 3;
inline constexpr chip::Extent kChannelExtent{chip::kAppsMemory.address, 1 << 20};
inline constexpr uint32_t kMailboxCount = 1024;

enum class Stage : uint32_t { Idle, ForPartner, ForLobby, Taken, Parked, Answered };

// Where one buffer argument lies. The driver turns it into a DSP address.
struct Placement {
  chip::Extent backing;  // mapped whole, and kept mapped; empty if there is nothing to do
  uint64_t offset;       // of the buffer's first page
};

// A call's arguments lie in the calling thread's staging memory: the argument area at its start,
// and at these offsets a working copy that lacks only the DSP addresses, and a Placement for each
// buffer. The answer's trailer and output handles go back to the first two.
struct Manifest {
  chip::Extent staging;  // empty for a call without arguments
  uint32_t area_size;
  uint32_t working_copy;
  uint32_t working_copy_size;
  uint32_t placements;
  uint32_t placement_count;
  uint16_t static_ranges_allotted;
  int16_t static_ranges_used;
};

// The atomics pass the other fields from one process to the other, and so need no lock.
struct alignas(64) Mailbox {
  std::atomic<Stage> stage;
  std::atomic<uint32_t> partner;  // the tid word that a PD thread serves here, or 0
  Bell request;
  Bell reply;
  int32_t result;
  Completion completion;
  invoke_msg header;
  Manifest manifest;

  [[nodiscard]] bool advance(Stage from, Stage to) {
    return stage.load() == from && stage.compare_exchange_strong(from, to);
  }
};

enum class PdState : uint32_t { Starting, Serving, Exiting };

// What the application has chosen for its PD, written before the process starts.
struct Launch {
  char name[kProcessNameSize];
  uint32_t mode;
  uint8_t record_cache_calls;  // any byte but 0 asks for them
  chip::Extent attributes;     // the attribute buffer
  chip::Extent device_config;  // JSON text
  chip::Extent timeline;
};

struct Channel {  // NOLINT(clang-analyzer-optin.performance.Padding): keeps cache lines apart
  Launch launch;
  std::atomic<PdState> state;
  Bell state_changed;
  std::atomic<uint32_t> mailboxes_used;  // those beyond have never been touched
  alignas(64) Bell lobby;
  std::array<Mailbox, kMailboxCount> mailboxes;
  SignalsToPd signals_to_pd;
  std::array<SignalToApplication, DSPSIGNAL_NUM_SIGNALS> signals_to_application;

  // Sends a call to the lobby if its partner has not taken it. The caller, after posting, and a
  // partner that leaves both do this, so that at least one of them sees the other.
  void redirect_to_lobby(Mailbox& mailbox) {
    if (mailbox.advance(Stage::ForPartner, Stage::ForLobby)) lobby.ring();
  }
};
static_assert(sizeof(Channel) <= kChannelExtent.size && std::atomic<Stage>::is_always_lock_free);

}  // namespace ravix::transport

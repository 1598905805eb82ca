// Which module voted with which context.
//
// Two modules may pick the same context, so the root PD never sees it. It sees an internal one: the
// address of a one-byte block that lives as long as the client's record.
//
// One mutex guards the table. It is the innermost of the power locks.
#pragma once

#include <cstdint>

#include "connection.h"

namespace ravix::power {

// A module's path, cut to fit. Cutting it in one place keeps a vote and its release in agreement.
struct SkelName {
  static constexpr uint32_t kSize = 63;

  SkelName() = default;
  explicit SkelName(const char* path);

  char text[kSize] = {};
};

struct Registration {
  void* internal_context = nullptr;  // stays NULL when there is no memory
  bool is_new = false;
};

// Finds the client, or adds it. A failure is logged.
[[nodiscard]] Registration register_client(const SkelName& name, void* context);
// The client's internal context. A missing client is logged, and gives NULL.
[[nodiscard]] void* find_client(const SkelName& name, void* context);
void remove_client(const SkelName& name, void* context);

// Logs each other module that uses this context, and tells whether there is any.
[[nodiscard]] bool log_other_users(const SkelName& name, void* context);

// Ends one client's vote with the root PD and the system monitor, and gives the root PD's result.
int end_vote(const root_pd::Connection& driver, void* internal_context, void* context);
// Ends all of a module's votes. Those that the root PD holds on to stay in the table.
void end_all_votes(const root_pd::Connection& driver, const SkelName& name);

// Empties the table without a word to the root PD.
void forget_all_clients();

}  // namespace ravix::power

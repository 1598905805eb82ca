// A memory service for the PD's heaps and loader pages that lends as the application's own does,
// but keeps each loan's pages when they come back, so that a test can read and write all that it
// has lent, as an attacking application would.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "apps/pd.h"
#include "apps/service.h"

namespace ravix::test {

class KeepingLender : public apps::Service {
 public:
  explicit KeepingLender(apps::Pd& pd) : pd_(pd) {}

  int invoke(uint32_t sc, apps::Arg* args) override;

  // How many loans the PD holds.
  [[nodiscard]] size_t held();
  // Where `bytes` lie in any loan, held or given back; `each` may change them.
  size_t find(std::span<const uint8_t> bytes,
              const std::function<void(std::span<uint8_t>)>& each = {});
  // Every byte of every loan that the PD holds.
  void overwrite_held(uint8_t value);
  // The loans that the PD holds, which the application may use as its own buffers too. They stay
  // for the lender's life.
  [[nodiscard]] std::vector<const apps::Buffer*> held_buffers();

 private:
  struct Loan {
    apps::Buffer buffer;
    bool held;
  };

  int lend(int32_t heap, uint32_t allocation_flags, uint32_t flags, uint64_t wanted, int64_t length,
           uint64_t* ours, uint64_t* theirs);
  int take_back(uint64_t iova, int64_t length);
  [[nodiscard]] std::vector<std::span<uint8_t>> loans();

  apps::Pd& pd_;
  std::mutex mutex_;        // guards what follows
  std::deque<Loan> loans_;  // whose elements stay where they are
};

}  // namespace ravix::test

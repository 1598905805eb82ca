// The system monitor's drivers. They keep the books; Kavo has the counters themselves.
#pragma once

#include <array>
#include <bitset>
#include <memory>
#include <mutex>

#include "arguments.h"
#include "journal_writer.h"

namespace ravix::root {

class PmuDriver : public kavo_host::Driver {
 public:
  explicit PmuDriver(std::shared_ptr<JournalWriter> journal) : journal_(std::move(journal)) {}

  int invoke(uint32_t method, Words words) override;

 private:
  using Counters = std::bitset<kPmuCounters>;

  int register_group(Words words);
  int deregister_group(uint32_t id);

  std::shared_ptr<JournalWriter> journal_;

  std::mutex mutex_;
  std::array<Counters, kPmuContexts> contexts_;  // what each holds; a free one holds none
};

class EtmDriver : public kavo_host::Driver {
 public:
  explicit EtmDriver(std::shared_ptr<JournalWriter> journal) : journal_(std::move(journal)) {}

  int invoke(uint32_t method, Words words) override;

 private:
  std::shared_ptr<JournalWriter> journal_;
};

}  // namespace ravix::root

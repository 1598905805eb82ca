// Keeps the power votes. They are recorded and change no clock.
#pragma once

#include <map>
#include <mutex>

#include "arguments.h"
#include "journal_writer.h"
#include "root/device_config.h"

namespace ravix::root {

class PowerManager {
 public:
  PowerManager(const DeviceConfig& device, JournalWriter& journal)
      : device_(device), journal_(journal) {}

  int set(Words words);
  int get(Words words);
  int destroy(uint32_t context);

 private:
  const DeviceConfig& device_;
  JournalWriter& journal_;

  std::mutex mutex_;                     // also keeps the journal in the order of the changes
  std::map<uint32_t, uint8_t> corners_;  // by context, for each vote that stands
};

}  // namespace ravix::root

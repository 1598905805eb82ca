// The root PD's platform driver.
//
// The shell logs through it from any thread, under its own locks and before its heaps exist. So
// nothing here calls the shell, and logging takes no lock.
#pragma once

#include <memory>
#include <mutex>

#include "power_manager.h"
#include "process_info.h"
#include "property_store.h"
#include "root/install.h"

namespace ravix::root {

class PlatformDriver : public kavo_host::Driver {
 public:
  PlatformDriver(DeviceConfig device, PdSetup pd, std::shared_ptr<ProcessInfo> processes,
                 std::shared_ptr<JournalWriter> journal);

  int invoke(uint32_t method, Words words) override;

 private:
  int log(Words words);
  int trace(Words words);
  int debug_packet(Words words);
  int crash_signature(Words words);
  int crash_info(Words words);
  int state_log(Words words);
  int linker_debug_record(Words words);
  int attributes(Words words);
  int timeline(Words words);
  int logical_id(Words words);

  const DeviceConfig device_;
  const PdSetup pd_;
  const std::shared_ptr<ProcessInfo> processes_;
  const std::shared_ptr<JournalWriter> journal_;
  const PropertyStore properties_{device_.properties};
  PowerManager power_{device_, *journal_};

  std::mutex mutex_;                 // guards what follows
  uint32_t attributes_address_ = 0;  // both are mapped when they are first asked for
  uint32_t timeline_address_ = 0;
  std::map<uint64_t, uint32_t> logical_ids_;
};

}  // namespace ravix::root

// The process-information driver, and the process records that the platform driver reports.
#pragma once

#include <memory>
#include <mutex>

#include "arguments.h"
#include "journal_writer.h"
#include "root/install.h"

namespace ravix::root {

class ProcessInfo : public kavo_host::Driver {
 public:
  ProcessInfo(const DeviceConfig& device, const PdSetup& pd,
              std::shared_ptr<JournalWriter> journal);

  int invoke(uint32_t method, Words words) override;

  int count();
  int list(Words words);
  int name_and_image_size(Words words);

 private:
  std::shared_ptr<JournalWriter> journal_;

  std::mutex mutex_;
  std::vector<Process> processes_;  // the PD itself is the last
};

}  // namespace ravix::root

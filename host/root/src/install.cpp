#include "root/install.h"

#include "kavo_host/boot.h"
#include "kavo_host/cache.h"
#include "local_fs_driver.h"
#include "platform_driver.h"
#include "sysmon_drivers.h"

namespace ravix::root {
namespace {

// The platform driver keeps it alive: drivers last as long as the process.
JournalWriter* cache_journal = nullptr;

int record_cache_call(const kavo_host::CacheCall& call) {
  cache_journal->write<CacheCall>(call.address, call.size, call.operation, call.stream_id);
  return 0;
}

}  // namespace

void install(const DeviceConfig& device, const PdSetup& pd, chip::UniqueFd journal_file) {
  kavo_host::settings() = {.process_id = device.process_id,
                           .initial_heap_size = device.initial_heap_size,
                           .arch_version = device.arch_version,
                           .debug_enabled = device.debug_fuse,
                           .max_threads = device.max_threads,
                           .priority_ceiling = device.priority_ceiling};

  const auto journal = std::make_shared<JournalWriter>(journal_file.get());
  const auto processes = std::make_shared<ProcessInfo>(device, pd, journal);
  using kavo_host::register_driver;
  register_driver(kPlatformDriverName,
                  std::make_shared<PlatformDriver>(device, pd, processes, journal));
  register_driver(kProcessInfoDriverName, processes);
  register_driver(kLocalFsDriverName, std::make_shared<LocalFsDriver>(device.local_root, journal));
  register_driver(kPmuDriverName, std::make_shared<PmuDriver>(journal));
  register_driver(kEtmDriverName, std::make_shared<EtmDriver>(journal));

  kavo_host::set_console([journal](std::string_view text) { journal->write<ConsoleText>(text); });
  if (pd.record_cache_calls) {
    cache_journal = journal.get();
    kavo_host::observe_cache_calls(record_cache_call);
  }
}

}  // namespace ravix::root

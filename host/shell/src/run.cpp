/*
 * Turns a freshly started process into a PD. run() checks the arguments, has install_host_layer()
 * set up everything the shell stands on, and then enters the shell under Kavo. The set-up takes
 * its settings from the channel in the shared RAM, and reports failure by throwing; run() turns
 * that into a message and an exit status.
 */
#include "shell/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sysexits.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kavo_host/address_space.h"
#include "kavo_host/boot.h"
#include "ravix_dsp/entry.h"
#include "root/install.h"
#include "transport/drivers.h"

namespace ravix::shell {
namespace {

// Positions in argv. The count includes the program's own name, so it is 4.
enum Argument { kProgram, kRam, kLink, kJournal, kArgumentCount };

// Setting the flag also tests the number: fcntl fails if no such file is open. Close-on-exec keeps
// the file from any program that this process might execute.
chip::UniqueFd inherit(const std::string& number) {
  const int fd = std::stoi(number);
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) throw std::runtime_error(number + " is no open file");
  return chip::UniqueFd(fd);
}

// What the application names at the launch must be its own memory: the PD reads some of it, and
// writes its timeline into another.
chip::Extent applications(chip::Extent extent) {
  // An empty extent names no memory, and so passes.
  if (extent.size != 0 && !chip::is_application_memory(extent)) {
    throw std::runtime_error("the launch names memory that is not the application's");
  }
  return extent;
}

// Outside the PD's window: the shell never names what is mapped here.
void* map(chip::Extent extent) {
  void* const address = kavo_host::ram().map(extent, PROT_READ | PROT_WRITE);
  if (!address) throw std::runtime_error("cannot map the application's memory");
  return address;
}

// Returns a private copy, which the application can no longer change, and drops the mapping. The
// extent's size is in bytes and is used as a count of elements, so the container must hold single
// bytes.
template <typename Container>
Container read(chip::Extent extent) {
  auto* const bytes = static_cast<typename Container::value_type*>(map(applications(extent)));
  Container contents(bytes, bytes + extent.size);
  munmap(bytes, extent.size);
  return contents;
}

void install_host_layer(char** argv) {
  // Comes first, since map() works on the RAM adopted here.
  kavo_host::adopt_ram(chip::Ram(inherit(argv[kRam]), chip::kAppsMemory));
  auto& channel = *static_cast<transport::Channel*>(map(transport::kChannelExtent));
  kavo_host::reserve_for_host(transport::kChannelExtent);
  const transport::Launch& launch = channel.launch;
  // Needed before the installation for the peer's process id, and given away only at the end.
  transport::Link link(inherit(argv[kLink]));

  root::install(root::parse_device_config(read<std::string>(launch.device_config)),
                {.name = std::string(launch.name, strnlen(launch.name, sizeof(launch.name))),
                 .application_pid = static_cast<int32_t>(link.peer_pid()),
                 .mode = launch.mode,
                 .attributes = read<std::vector<uint8_t>>(launch.attributes),
                 .timeline = applications(launch.timeline),
                 .record_cache_calls = launch.record_cache_calls != 0},
                inherit(argv[kJournal]));
  transport::install_drivers(channel, std::move(link));
}

}  // namespace

int run(int argc, char** argv, const std::function<void()>& prepare) {
  if (argc != kArgumentCount) {
    std::fprintf(stderr, "%s is a PD: an application starts it. Try ravix-run.\n", argv[kProgram]);
    return EX_USAGE;
  }
  // An interrupt from the terminal is the application's to deal with, and the PD ends with that.
  signal(SIGINT, SIG_IGN);
  try {
    // Must succeed before the shell starts; after a failure no shell code runs.
    install_host_layer(argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[kProgram], error.what());
    return EX_CONFIG;
  }
  return kavo_host::run([&] {
    if (prepare) prepare();
    return ravix::main();
  });
}

}  // namespace ravix::shell

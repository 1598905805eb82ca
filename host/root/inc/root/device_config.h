// The device that the root PD describes. The defaults make a working one.
//
// As a file it is one JSON object with the names of DeviceConfig's fields as keys, all optional:
//
//   {
//     "chip_id": 521, "debug_fuse": true, "local_root": "dsp_files",
//     "processes": [{"name": "audio", "asid": 2, "hlos_pid": 0}],
//     "properties": {
//       "/security": {"tcg_codesig": 7, "root_0": {"hex": "00ff"}},
//       "/board": {"name": "text", "words": [1, 2, 3]}
//     }
//   }
//
// A property directory replaces the default one of its name, and null removes that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ravix::root {

using Property = std::variant<uint32_t, std::string, std::vector<uint8_t>, std::vector<uint32_t>>;
// A property that is asked for by id has the id's decimal digits as its name.
using PropertyDirectory = std::map<std::string, Property>;
using Properties = std::map<std::string, PropertyDirectory>;

// What makes a device trust the modules that this build signs.
Properties default_properties();

struct Process {
  std::string name;
  int32_t asid = 0;
  int32_t hlos_pid = 0;

  bool operator==(const Process&) const = default;
};

struct DeviceConfig {
  uint32_t chip_family = 0x75;
  uint32_t chip_id = 0x0209;
  uint32_t oem_id = 0x0051;
  uint32_t serial_number = 0x0badcafe;
  uint32_t dsp_domain = 3;
  uint32_t arch_version = 0x75;
  uint32_t max_core_mhz = 1200;
  uint32_t max_bus_mhz = 600;
  uint64_t cpu_capabilities = 0;  // bit 0: early wake-up
  uint32_t mcdm_capabilities = 0;
  bool adaptive_qos = true;
  bool debug_fuse = false;

  // What the device gives each PD.
  int32_t process_id = 5;
  uint32_t initial_heap_size = 4 << 20;
  uint32_t max_threads = 256;
  uint32_t priority_ceiling = 64;
  uint16_t thread_groups = 1;
  bool unsigned_system_ceilings = false;

  // The other processes on the DSP. The process list has these, and then the PD itself.
  std::vector<Process> processes{{"root_pd", 0, 0}};
  // The DSP's own file system; without a root it is empty. In a file, relative to that file.
  std::filesystem::path local_root;
  Properties properties = default_properties();

  bool operator==(const DeviceConfig&) const = default;
};

// Its text names the file and the key.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Both throw ConfigError. `origin` is the file that the text came from; no text means the defaults.
DeviceConfig load_device_config(const std::filesystem::path& file);
DeviceConfig parse_device_config(std::string_view json, const std::filesystem::path& origin = {});

// Text that parses back to `config`, which is how a configuration reaches the PD process.
std::string to_json(const DeviceConfig& config);

}  // namespace ravix::root

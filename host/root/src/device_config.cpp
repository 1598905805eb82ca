#include "root/device_config.h"

#include <charconv>
#include <concepts>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

namespace ravix::root {
namespace {

using Json = nlohmann::json;

// Each record's keys are listed once, for reading and for writing.
template <typename Config, typename Visit>
requires std::same_as<std::remove_const_t<Config>, DeviceConfig>
void for_each_field(Config& config, Visit visit) {
  visit("chip_family", config.chip_family);
  visit("chip_id", config.chip_id);
  visit("oem_id", config.oem_id);
  visit("serial_number", config.serial_number);
  visit("dsp_domain", config.dsp_domain);
  visit("arch_version", config.arch_version);
  visit("max_core_mhz", config.max_core_mhz);
  visit("max_bus_mhz", config.max_bus_mhz);
  visit("cpu_capabilities", config.cpu_capabilities);
  visit("mcdm_capabilities", config.mcdm_capabilities);
  visit("adaptive_qos", config.adaptive_qos);
  visit("debug_fuse", config.debug_fuse);
  visit("process_id", config.process_id);
  visit("initial_heap_size", config.initial_heap_size);
  visit("max_threads", config.max_threads);
  visit("priority_ceiling", config.priority_ceiling);
  visit("thread_groups", config.thread_groups);
  visit("unsigned_system_ceilings", config.unsigned_system_ceilings);
  visit("processes", config.processes);
  visit("local_root", config.local_root);
  visit("properties", config.properties);
}

template <typename Entry, typename Visit>
requires std::same_as<std::remove_const_t<Entry>, Process>
void for_each_field(Entry& process, Visit visit) {
  visit("name", process.name);
  visit("asid", process.asid);
  visit("hlos_pid", process.hlos_pid);
}

template <typename T>
concept Record = std::same_as<T, DeviceConfig> || std::same_as<T, Process>;

constexpr char kHexKey[] = "hex";
constexpr int kHexBase = 16;

// A value of the document, which knows where it stands so that it can complain.
class Node {
 public:
  Node(const Json& value, const std::string& origin, std::string key = {})
      : value_(value), origin_(origin), key_(std::move(key)) {}

  template <Record T>
  void read(T& record) const {
    for (const auto& member : members()) {
      bool known = false;
      for_each_field(record, [&](std::string_view name, auto& field) {
        if (name != member.first) return;
        member.second.read(field);
        known = true;
      });
      member.second.require(known, "unknown key");
    }
  }

  void read(bool& flag) const {
    require(value_.is_boolean(), "expected true or false");
    flag = value_.get<bool>();
  }

  template <std::integral T>
  void read(T& number) const {
    const bool valid = value_.is_number_unsigned()
                           ? std::in_range<T>(value_.get<uint64_t>())
                           : value_.is_number_integer() && std::in_range<T>(value_.get<int64_t>());
    require(valid, "expected a whole number from " + std::to_string(std::numeric_limits<T>::min()) +
                       " to " + std::to_string(std::numeric_limits<T>::max()));
    number = value_.get<T>();
  }

  void read(std::string& text) const {
    require(value_.is_string(), "expected a string");
    text = value_.get<std::string>();
  }

  void read(std::filesystem::path& path) const { path = as<std::string>(); }

  template <typename T>
  void read(std::vector<T>& items) const {
    require(value_.is_array(), "expected an array");
    items.clear();
    for (const Json& item : value_) {
      const Node node(item, origin_, key_ + "[" + std::to_string(items.size()) + "]");
      items.push_back(node.as<T>());
    }
  }

  void read(Properties& properties) const {
    for (const auto& [name, directory] : members()) {
      properties.erase(name);
      if (directory.value_.is_null()) continue;
      PropertyDirectory& entries = properties[name];
      for (const auto& [key, property] : directory.members()) entries[key] = property.property();
    }
  }

 private:
  template <typename T>
  [[nodiscard]] T as() const {
    T result{};
    read(result);
    return result;
  }

  [[nodiscard]] std::vector<std::pair<std::string, Node>> members() const {
    require(value_.is_object(), "expected an object");
    std::vector<std::pair<std::string, Node>> result;
    for (const auto& item : value_.items()) {
      const std::string key = key_.empty() ? item.key() : key_ + "." + item.key();
      result.emplace_back(item.key(), Node(item.value(), origin_, key));
    }
    return result;
  }

  [[nodiscard]] Property property() const {
    if (value_.is_number()) return as<uint32_t>();
    if (value_.is_string()) return as<std::string>();
    if (value_.is_array()) return as<std::vector<uint32_t>>();
    require(value_.contains(kHexKey) && value_.size() == 1,
            R"(expected a number, a string, an array of numbers or {"hex": "..."})");
    return members().front().second.hex_bytes();
  }

  [[nodiscard]] std::vector<uint8_t> hex_bytes() const {
    const auto digits = as<std::string>();
    std::vector<uint8_t> bytes(digits.size() / 2);
    bool valid = digits.size() % 2 == 0;
    for (size_t i = 0; valid && i < bytes.size(); ++i) {
      const char* pair = &digits[2 * i];
      valid = std::from_chars(pair, pair + 2, bytes[i], kHexBase).ptr == pair + 2;
    }
    require(valid, "expected pairs of hexadecimal digits");
    return bytes;
  }

  void require(bool condition, const std::string& complaint) const {
    if (!condition)
      throw ConfigError(origin_ + ": " + (key_.empty() ? "" : key_ + ": ") + complaint);
  }

  const Json& value_;
  const std::string& origin_;
  std::string key_;
};

struct Encoder {
  template <typename T>
  Json operator()(const T& value) const {
    return value;
  }

  template <Record T>
  Json operator()(const T& record) const {
    Json object;
    for_each_field(record,
                   [&](const char* key, const auto& field) { object[key] = (*this)(field); });
    return object;
  }

  Json operator()(const std::filesystem::path& path) const { return path.string(); }

  Json operator()(const std::vector<Process>& processes) const {
    Json array = Json::array();
    for (const Process& process : processes) array.push_back((*this)(process));
    return array;
  }

  Json operator()(const std::vector<uint8_t>& bytes) const {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string digits;
    for (const uint8_t byte : bytes) digits += {kDigits[byte / kHexBase], kDigits[byte % kHexBase]};
    return {{kHexKey, digits}};
  }

  Json operator()(const Properties& properties) const {
    Json object = Json::object();
    for (const auto& [name, directory] : default_properties()) object[name] = nullptr;
    for (const auto& [name, directory] : properties) {
      Json& entries = object[name] = Json::object();
      for (const auto& [key, property] : directory) entries[key] = std::visit(*this, property);
    }
    return object;
  }
};

}  // namespace

DeviceConfig parse_device_config(std::string_view json, const std::filesystem::path& origin) {
  const std::string name = origin.empty() ? "device configuration" : origin.string();
  DeviceConfig config;
  if (json.empty()) return config;
  try {
    Node(Json::parse(json), name).read(config);
  } catch (const Json::exception& error) {
    throw ConfigError(name + ": " + error.what());
  }
  if (config.process_id <= 0) throw ConfigError(name + ": process_id: expected 1 or more");
  if (!config.local_root.empty()) config.local_root = origin.parent_path() / config.local_root;
  return config;
}

DeviceConfig load_device_config(const std::filesystem::path& file) {
  std::ostringstream text;
  if (!(text << std::ifstream(file).rdbuf())) {
    throw ConfigError(file.string() + ": the file is empty, or cannot be read");
  }
  return parse_device_config(text.str(), file);
}

std::string to_json(const DeviceConfig& config) { return Encoder{}(config).dump(); }

}  // namespace ravix::root

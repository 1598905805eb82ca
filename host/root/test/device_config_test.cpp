/*
 * Checks that device configurations are read from JSON and written back without loss. What a file
 * leaves out keeps its default, a value turned into text parses to an equal value, and bad input
 * raises a ConfigError that leads to the spot. load_device_config is tried on paths,
 * parse_device_config on text alone.
 */
#include "root/device_config.h"

#include <gmock/gmock.h>

#include "support/temp_dir.h"

namespace ravix::root {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;

TEST(DeviceConfig, AFileChangesOnlyWhatItNames) {
  const test::TempDir dir;
  // The file says only "files": a relative local_root counts from the directory that holds the
  // file.
  DeviceConfig expected{.chip_id = 7, .local_root = dir.path() / "files"};
  expected.properties["/board"]["name"] = "evk";
  EXPECT_EQ(load_device_config(dir.write("device.json", R"({
    "chip_id": 7, "local_root": "files", "properties": {"/board": {"name": "evk"}}})")),
            expected);
  // `expected` began with the defaults, so this shows that naming "/board" adds to the default
  // nodes and does not replace them.
  EXPECT_TRUE(expected.properties.contains("/security"));
  EXPECT_FALSE(expected.debug_fuse);
}

TEST(DeviceConfig, SurvivesTheTripThroughText) {
  // Values at the edges: UINT64_MAX would lose its low bits in a double, and an empty node or word
  // list has no element to show its kind.
  const DeviceConfig config{.cpu_capabilities = UINT64_MAX,
                            .debug_fuse = true,
                            .processes = {{"a", -1, 2}},
                            .local_root = "/files",
                            .properties = {{"/empty", {}},
                                           {"/all",
                                            {{"number", UINT32_MAX},
                                             {"text", "t"},
                                             {"bytes", std::vector<uint8_t>{0, 0xab}},
                                             {"words", std::vector<uint32_t>{}}}}}};
  EXPECT_EQ(parse_device_config(to_json(config)), config);
}

TEST(DeviceConfig, AnErrorNamesTheFileAndTheKey) {
  // Each input with the text that must follow the file's name. Indexes count from 0, so in `[{},
  // {"name": 1}]` the fault is at processes[1], and the empty object before it passes.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"chip_id": )", "[json.exception.parse_error"},
      {R"([])", "expected an object"},
      {R"({"chip": 1})", "chip: unknown key"},
      {R"({"chip_id": "1"})", "chip_id: expected a whole number"},
      {R"({"chip_id": -1})", "chip_id: expected a whole number"},
      {R"({"chip_id": 1.5})", "chip_id: expected a whole number"},
      {R"({"thread_groups": 65536})", "thread_groups: expected a whole number from 0 to 65535"},
      {R"({"process_id": 0})", "process_id: expected 1 or more"},
      {R"({"debug_fuse": 1})", "debug_fuse: expected true or false"},
      {R"({"processes": [{}, {"name": 1}]})", "processes[1].name: expected a string"},
      {R"({"properties": {"/a": {"b": true}}})", "properties./a.b: expected a number"},
      {R"({"properties": {"/a": {"b": [1, "2"]}}})", "properties./a.b[1]: expected a whole"},
      {R"({"properties": {"/a": {"b": {"hex": "abc"}}}})", "properties./a.b.hex: expected pairs"},
      {R"({"properties": {"/a": {"b": {"hex": "0g"}}}})", "properties./a.b.hex: expected pairs"},
  };
  for (const auto& c : cases) {
    // The joined string pins the file's name directly before the key; what comes after the
    // expected part is left open.
    EXPECT_THAT([&] { parse_device_config(c.first, "device.json"); },
                ThrowsMessage<ConfigError>(HasSubstr(std::string("device.json: ") + c.second)));
  }
  EXPECT_THAT([] { load_device_config("absent.json"); },
              ThrowsMessage<ConfigError>(HasSubstr("absent.json")));
}

}  // namespace
}  // namespace ravix::root

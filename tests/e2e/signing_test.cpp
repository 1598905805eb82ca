// Which modules a real PD runs: signatures, static hashes, and the device maker's configuration.
#include <elf.h>
#include <openssl/sha.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "ZAL/mmap.h"
#include "apps/log.h"
#include "idl/skeleton.h"
#include "interfaces/apps_mem.h"
#include "interfaces/apps_std.h"
#include "interfaces/zint_process_group.h"
#include "keeping_lender.h"
#include "memory_files.h"
#include "modules/elsewhere.h"
#include "modules/mapper.h"
#include "modules/opener.h"
#include "pack/pack.h"
#include "pd_test.h"
#include "slow_start.h"
#include "support/temp_dir.h"
#include "test_modules/events.h"
#include "test_modules/held.h"
#include "transport/channel.h"
#include "wire/handles.h"
#include "wire/iova.h"

namespace ravix::test {
namespace {

using opener::Way;
using pack::Bytes;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

constexpr Way kWays[] = {opener::kByPath, opener::kMapped, opener::kFromBuffer};
constexpr char kName[] = "libprobe.so";

constexpr char kRuns[] = "runs";
constexpr char kUntrusted[] = "signature verify start failed for libprobe.so";
constexpr char kBlacklisted[] = "library version verification failed for libprobe.so";
constexpr char kHeldLibrary[] = "libheld_section_name.so";
constexpr char kUnloadable[] =
    "Error 0x8000046b: OEM configuration could not be loaded, so libprobe.so is refused";

// The groups of the foreign chain.
constexpr uint32_t kForeignLow = 0x100;
constexpr uint32_t kForeignHigh = 0x1ff;

pack::Module sign(const char* shared_object, const char* keys = KEYS) {
  return pack::pack_signed(pack::read_file(shared_object), keys);
}

Bytes foreign_root() {
  const std::string hex = read_file(FOREIGN_KEYS "/root.sha256");
  Bytes digest;
  for (size_t at = 0; digest.size() < SHA256_DIGEST_LENGTH; at += 2)
    digest.push_back(std::stoi(hex.substr(at, 2), nullptr, 16));
  return digest;
}

// As the OEM configuration names a module.
std::string table_digest(const pack::Module& module) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(module.digests.data(), module.digests.size(), digest);
  std::string hex;
  for (const uint8_t byte : digest)
    hex += {"0123456789abcdef"[byte >> 4], "0123456789ABCDEF"[byte & 15]};
  return hex;
}

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

template <typename T>
T record_at(const Bytes& file, size_t offset) {
  T record;
  std::memcpy(&record, &file.at(offset), sizeof(record));
  return record;
}

struct Region {
  std::string name;
  size_t offset;
  size_t size;
};

// Every part of the file that decides what runs.
std::vector<Region> regions_of(const Bytes& file) {
  const auto header = record_at<Elf32_Ehdr>(file, 0);
  std::vector<Region> regions;
  for (size_t index = 0; index < header.e_phnum; ++index) {
    const auto segment = record_at<Elf32_Phdr>(file, header.e_phoff + index * sizeof(Elf32_Phdr));
    const size_t at = segment.p_offset;
    if (index == 0) regions.push_back({"headers", at, segment.p_filesz});
    if (segment.p_type == PT_LOAD) regions.push_back({"segment", at, segment.p_filesz});
    if (segment.p_flags != 0x02000000 || segment.p_filesz == 0) continue;

    const auto words = record_at<std::array<uint32_t, 10>>(file, at);
    const size_t table = at + sizeof(words);
    regions.push_back({"hash header", at, sizeof(words)});
    regions.push_back({"table", table, words[5]});
    regions.push_back({"signature", table + words[5], words[7]});
    regions.push_back({"chain", table + words[5] + words[7], words[9]});
  }
  return regions;
}

// Changes `bytes` wherever they appear in the pages that the application lent, over and over for
// as long as it lives, as an application that races the PD's checks would.
class Tamperer {
 public:
  Tamperer(KeepingLender& lender, Bytes bytes, std::function<void(std::span<uint8_t>)> change)
      : thread_([&lender, bytes = std::move(bytes),
                 change = std::move(change)](const std::stop_token& stop) {
          while (!stop.stop_requested()) lender.find(bytes, change);
        }) {}

 private:
  std::jthread thread_;
};

class Signing : public PdTest {
 protected:
  void boot(root::DeviceConfig device = {}, bool listen = true) {
    opener_ = {};
    device.local_root = dsp_files_.path();
    start({.device = device, .library_path = {library_.path()}, .listen = listen});
    if (listen) opener_ = pd().open(opener::kName);
  }

  void TearDown() override {
    opener_.close();
    PdTest::TearDown();
  }

  // kRuns, or the loader's text.
  std::string try_to_run(const Bytes& file, Way way, const std::string& name = kName) {
    if (way != opener::kFromBuffer) pack::write_file(library_.path() / name, file);
    char error[128] = {};
    const auto buffer = way == opener::kFromBuffer ? std::span(file) : std::span<const uint8_t>();
    return opener_.call(opener::kRun, way, name.c_str(), buffer, error) == 0 ? kRuns : error;
  }

  size_t events() { return events_in(pd().log()).size(); }

  // The same in every way, and none of a refused module's code has run.
  void expect(const Bytes& file, std::string_view outcome, const std::string& name = kName) {
    for (const Way way : kWays) {
      const size_t before = events();
      EXPECT_EQ(try_to_run(file, way, name), outcome) << "way " << way;
      EXPECT_EQ(events() - before, outcome == kRuns ? 2u : 0u) << "way " << way;
    }
  }

  // Changes about `per_region` bytes of each region, one at a time, and its last byte too.
  void expect_changes_refused(const Bytes& file, Way way, size_t per_region) {
    const size_t before = events();
    for (const auto& [name, offset, size] : regions_of(file)) {
      const size_t step = size / per_region | 1;
      for (size_t next = 0; next < size + step - 1; next += step) {
        const size_t at = std::min(next, size - 1);
        Bytes changed = file;
        changed[offset + at] ^= 1 << at % 7;
        ASSERT_NE(try_to_run(changed, way), kRuns) << name << " byte " << at << ", way " << way;
      }
    }
    EXPECT_EQ(events(), before);
    EXPECT_EQ(try_to_run(file, way), kRuns);
  }

  TempDir library_;
  TempDir dsp_files_;
  apps::Handle opener_;
};

TEST_F(Signing, ASignedModuleRunsAndNoneWithAChangedByte) {
  const Bytes file = sign(VERSIONED_PROBE).file;
  boot();
  expect(file, kRuns);
  expect_changes_refused(file, opener::kByPath, 4);
  expect_changes_refused(file, opener::kMapped, 4);
  expect_changes_refused(file, opener::kFromBuffer, 24);
}

// Once a module has run as it was verified, the application changes its code wherever it finds it.
TEST_F(Signing, AModulesCodeChangedAfterItsCheckRunsAsItWasVerified) {
  constexpr int kAnswer = 0x5eed1234;
  constexpr uint8_t kCode[] = {0xb8, 0x34, 0x12, 0xed, 0x5e};  // mov $kAnswer, %eax
  pack::write_file(library_.path() / "libconstant_skel.so", sign(CONSTANT).file);
  boot();
  const apps::Handle constant = pd().open("constant");
  constexpr idl::Method<> kCall{0};
  ASSERT_EQ(constant.call(kCall), kAnswer);
  find_in_memory_files(kCode, [](std::span<uint8_t> place) { place[1] = 42; });
  EXPECT_EQ(constant.call(kCall), kAnswer);
}

// Shares the start of a file, and says that it is all there.
class BoastfulFiles : public apps::Service {
 public:
  BoastfulFiles(int fd, int length) : fd_(fd), length_(length) {}

  int invoke(uint32_t sc, apps::Arg* args) override {
    return idl::dispatch(sc, args, on(apps_std::kFopenWithEnvFd, &BoastfulFiles::share, this));
  }

 private:
  int share(const char*, const char*, const char*, const char*, int32_t* fd, int32_t* length) {
    *fd = fd_;
    *length = length_;
    return OMN_SUCCESS;
  }

  int fd_;
  int length_;
};

// However long the application says the file is, the loader reads no further than the PD mapped it:
// a page of a file, or a registration at an offset of 32 KiB whose length a module's mapping told
// as 64 KiB. Before, the second passed the check of the length and the PD died reading past it.
TEST_F(Signing, AMappedFileIsNotReadBeyondItsMapping) {
  const Bytes file = sign(PROBE).file;
  boot();
  const apps::Handle mapper = pd().open(mapper::kName);
  constexpr uint32_t kHalf = 32 << 10;
  for (const bool at_offset : {false, true}) {
    SCOPED_TRACE(at_offset);
    const apps::Buffer memory = pd().allocate(at_offset ? 2 * kHalf : 4096);
    const uint32_t offset = at_offset ? kHalf : 0;
    std::memcpy(memory.data() + offset, file.data(), std::min<size_t>(file.size(), 4096));
    const apps::Mapping mapping = [&] {
      if (!at_offset) return apps::Mapping(memory, RAVIX_MAP_FD);
      PageEntry page = memory.pages();
      uint64_t none = 0;
      EXPECT_EQ(pd().endpoint(kProcessGroupHandle)
                    .call(zint_process_group::kMemMap, 0, memory.fd(), offset, RAVIX_MAP_FD_DELAYED,
                          0, std::as_bytes(std::span(&page, 1)), {}, &none),
                OMN_SUCCESS);
      return apps::Mapping();
    }();
    uint32_t address = 0;
    if (at_offset) {
      ASSERT_EQ(mapper.call(mapper::kMap, memory.fd(), 1, ZAL_PROT_READ, 0, &address), 0);
    }
    const int length = at_offset ? 2 * kHalf : static_cast<int>(file.size());
    pd().services().offer(apps_std::kName, std::make_shared<BoastfulFiles>(memory.fd(), length));

    EXPECT_THAT(try_to_run(file, opener::kMapped),
                HasSubstr("mapping the file (./libprobe.so) fd"));
    if (at_offset) {
      EXPECT_EQ(mapper.call(mapper::kUnmap, address, 1), 0);
      EXPECT_EQ(pd().endpoint(kProcessGroupHandle)
                    .call(zint_process_group::kMemUnmap, 0, memory.fd(), 0, 0),
                OMN_SUCCESS);
    }
  }
}

TEST_F(Signing, AnUnsignedModuleRunsOnlyWithItsStaticHashes) {
  const pack::Module module = pack::pack_unsigned(pack::read_file(PROBE));
  root::DeviceConfig device = root::parse_device_config(pack::static_hashes_json(module, kName));
  const root::PropertyDirectory hashes = device.properties.at("/statichashes/libprobe.so");
  (device.properties["/statichashes/libcount.so"] = hashes)["num_segments"] = 2u;
  (device.properties["/statichashes/libshort.so"] = hashes)["hash"] =
      Bytes(module.digests.begin(), module.digests.begin() + 2 * SHA256_DIGEST_LENGTH);
  boot(device);

  expect(module.file, kRuns);
  for (const std::string name : {"libother.so", "libcount.so"})
    expect(module.file, "signature verify start failed for " + name, name);
  EXPECT_NE(try_to_run(module.file, opener::kMapped, "libshort.so"), kRuns);
  for (const Way way : kWays) expect_changes_refused(module.file, way, 4);

  device.properties["/security"]["no_default_root"] = 1u;
  boot(device);
  expect(module.file, kUntrusted);
}

TEST_F(Signing, TheDeviceMustTrustBothTheRootAndACodeGroup) {
  const Bytes ours = sign(PROBE).file;
  const Bytes foreign = sign(PROBE, FOREIGN_KEYS).file;
  const Bytes root = foreign_root();
  const uint32_t our_tcg = get<uint32_t>(root::default_properties()["/security"]["tcg_codesig"]);
  const struct {
    const char* name;
    root::PropertyDirectory security;  // left out when empty
    bool debug_fuse;
    const char* ours;
    const char* foreign;
    uint32_t oem_id = 1;
  } cases[] = {
      {"built-in defaults", {}, true, kRuns, kUntrusted},
      {"debug root without the fuse",
       {{"tcg_codesig", kForeignLow}, {"root_0", root}},
       false,
       kUntrusted,
       kUntrusted},
      {"both chains",
       {{"tcg_0_codesig", our_tcg}, {"tcg_1_codesig", kForeignHigh}, {"root_3", root}},
       true,
       kRuns,
       kRuns},
      {"a group after a gap",
       {{"tcg_codesig", kForeignHigh + 1}, {"tcg_1_codesig", kForeignLow}, {"root_0", root}},
       true,
       kUntrusted,
       kUntrusted},
      {"no default root, the OEM's group",
       {{"tcg_codesig", our_tcg}, {"no_default_root", 1u}, {"root_0", root}},
       true,
       kUntrusted,
       kRuns,
       kForeignLow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    root::DeviceConfig device = {.oem_id = c.oem_id, .debug_fuse = c.debug_fuse, .properties = {}};
    if (!c.security.empty()) device.properties["/security"] = c.security;
    boot(device);
    expect(ours, c.ours);
    expect(foreign, c.foreign);
    if (!c.debug_fuse) {
      EXPECT_THAT(pd().log(), HasSubstr(":error: signature does not match image root"));
    }
  }
}

// The application's files as they are, with a note of every name that the PD asks for.
class NotedFiles : public apps::Service {
 public:
  int invoke(uint32_t sc, apps::Arg* args) override {
    const auto first = [this](const char* how) {
      return [this, how](const char* name, auto...) { return note(how, name); };
    };
    const auto third = [this](const char* how) {
      return [this, how](auto, auto, const char* name, auto...) { return note(how, name); };
    };
    static_cast<void>(idl::dispatch(
        sc, args, on(apps_std::kFopen, first("open")), on(apps_std::kFopenFd, first("share")),
        on(apps_std::kFileExists, first("exists")), on(apps_std::kStat, first("stat")),
        on(apps_std::kOpendir, first("list")), on(apps_std::kFopenWithEnv, third("open")),
        on(apps_std::kFopenWithEnvFd, third("share"))));
    return files->invoke(sc, args);
  }

  // What was asked ("share ./libx.so") of those of the files.
  std::vector<std::string> asked_for(const std::vector<std::string>& file_names) {
    const std::scoped_lock lock(mutex_);
    std::vector<std::string> asked;
    for (const auto& [how, name] : notes_) {
      if (std::ranges::count(file_names, std::filesystem::path(name).filename().string()))
        asked.push_back(how + " " + name);
    }
    return asked;
  }

  std::shared_ptr<apps::Service> files;  // the application's own

 private:
  // A result that leaves the outputs alone.
  int note(const char* how, const char* name) {
    const std::scoped_lock lock(mutex_);
    notes_.emplace_back(how, name);
    return -1;
  }

  std::mutex mutex_;  // guards notes_
  std::vector<std::pair<std::string, std::string>> notes_;
};

// The application's memory, which it refuses to lend until it is told to.
class RefusedLoans : public apps::Service {
 public:
  int invoke(uint32_t sc, apps::Arg* args) override {
    constexpr int kLends = -1;
    const auto refuse = [this](auto...) {
      if (!refusing_) return kLends;
      if (!refused_.exchange(true)) refusal_.set_value();
      return OMN_ERR_NOMEMORY;
    };
    const int result = idl::dispatch(sc, args, on(apps_mem::kRequestMap, refuse),
                                     on(apps_mem::kRequestMap64, refuse));
    return result == OMN_ERR_NOMEMORY ? result : memory->invoke(sc, args);
  }

  // Whether a loan has been refused in time.
  bool refused() const { return first_refusal_.wait_for(kPatience) == std::future_status::ready; }
  void lend() { refusing_ = false; }

  std::shared_ptr<apps::Service> memory;  // the application's own

 private:
  std::atomic<bool> refusing_ = true;
  std::atomic<bool> refused_ = false;
  std::promise<void> refusal_;
  std::future<void> first_refusal_ = refusal_.get_future();
};

// The application's memory, lent as usual but for the first loan asked once `due` holds, which
// waits until the test lets it go.
class HeldLoan : public apps::Service {
 public:
  explicit HeldLoan(std::function<bool()> due) : due_(std::move(due)) {}

  int invoke(uint32_t sc, apps::Arg* args) override {
    constexpr int kLends = -1;
    const auto hold = [this](auto...) {
      if (!holding_ && due_()) {
        holding_ = true;
        held_.set_value();
        static_cast<void>(release_.get_future().wait_for(kPatience));
      }
      return kLends;
    };
    static_cast<void>(idl::dispatch(sc, args, on(apps_mem::kRequestMap, hold),
                                    on(apps_mem::kRequestMap64, hold)));
    return memory->invoke(sc, args);
  }

  // Whether a loan is held in time.
  bool holding() const { return holds_.wait_for(kPatience) == std::future_status::ready; }
  void release() { release_.set_value(); }

  std::shared_ptr<apps::Service> memory;  // the application's own

 private:
  std::function<bool()> due_;
  bool holding_ = false;  // the listener asks one loan at a time
  std::promise<void> held_;
  std::future<void> holds_ = held_.get_future();
  std::promise<void> release_;
};

// The application's memory, of which it lends no more than a few MiB at a time until it is told to.
class RationedLoans : public apps::Service {
 public:
  int invoke(uint32_t sc, apps::Arg* args) override {
    constexpr int kLends = -1;
    const auto ration = [this](auto, auto, auto, auto, auto length, auto...) {
      return rationing_ && length > kMostLent ? OMN_ERR_NOMEMORY : kLends;
    };
    const int result = idl::dispatch(sc, args, on(apps_mem::kRequestMap, ration),
                                     on(apps_mem::kRequestMap64, ration));
    return result == OMN_ERR_NOMEMORY ? result : memory->invoke(sc, args);
  }

  void lend() { rationing_ = false; }

  std::shared_ptr<apps::Service> memory;  // the application's own

 private:
  static constexpr int64_t kMostLent = 4 << 20;
  std::atomic<bool> rationing_ = true;
};

// The application's memory, whose service answers each loan with the channel's first page, which
// lends nothing, until it is told to lend.
class ChannelLoans : public apps::Service {
 public:
  int invoke(uint32_t sc, apps::Arg* args) override {
    constexpr int kLends = -1;
    const uint64_t channel = make_iova(transport::kChannelExtent.address, transport::kStreamId);
    const auto lie = [&](int32_t, uint32_t, uint32_t, uint64_t, int64_t, uint64_t*,
                         uint64_t* theirs) {
      if (!lying_) return kLends;
      *theirs = channel;
      ++lies_;
      return OMN_SUCCESS;
    };
    const auto refuse = [this](auto...) { return lying_ ? OMN_ERR_NOMEMORY : kLends; };
    const auto take_back = [&](uint64_t iova, int64_t) {
      return iova == channel ? OMN_SUCCESS : kLends;
    };
    const int result =
        idl::dispatch(sc, args, on(apps_mem::kRequestMap64, lie), on(apps_mem::kRequestMap, refuse),
                      on(apps_mem::kRequestUnmap64, take_back));
    return result != kLends ? result : memory->invoke(sc, args);
  }

  [[nodiscard]] int lies() const { return lies_; }
  void lend() { lying_ = false; }

  std::shared_ptr<apps::Service> memory;  // the application's own

 private:
  std::atomic<bool> lying_ = true;
  std::atomic<int> lies_ = 0;
};

class OemConfiguration : public Signing {
 protected:
  static Bytes module_with(const std::string& text, const char* keys = KEYS,
                           const char* object_file = OEMCONFIG) {
    constexpr std::string_view kPlace = "<the section's text>";
    Bytes object = pack::read_file(object_file);
    const auto place = std::search(object.begin(), object.end(), kPlace.begin(), kPlace.end());
    std::copy_n(text.c_str(), text.size() + 1, place);
    return pack::pack_signed(object, keys).file;
  }

  void install(const std::string& text, const char* keys = KEYS,
               const char* object_file = OEMCONFIG) {
    pack::write_file(dsp_files_.path() / "oemconfig.so", module_with(text, keys, object_file));
  }

  // The answer of a call; a PD that has not answered in time is killed, and the test fails.
  template <typename T>
  T in_time(std::future<T> answer) {
    if (answer.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the PD does not answer";
      expect_unclean_exit();
      pd().kill();  // which ends the call
    }
    return answer.get();
  }

  std::string run_in_time(const Bytes& file, Way way = opener::kFromBuffer,
                          const std::string& name = kName) {
    return in_time(std::async(std::launch::async, [&] { return try_to_run(file, way, name); }));
  }

  void expect_in_time(const Bytes& file, std::string_view outcome) {
    in_time(std::async(std::launch::async, [&] { expect(file, outcome); }));
  }

  // A file of the device's, or none of that name.
  void ship(const std::string& name, const std::optional<Bytes>& file) {
    std::filesystem::remove(dsp_files_.path() / name);
    if (file) pack::write_file(dsp_files_.path() / name, *file);
  }

  // The held library among the device's files, which holds its answer until it is released.
  void ship_held_library() {
    ship(kHeldLibrary, sign(HELD_SECTION_NAME).file);
    ship(HELD_RELEASE_FILE, std::nullopt);
  }
  void release_held_library() { ship(HELD_RELEASE_FILE, Bytes()); }

  // Whether the log shows `text`, or `done` has come, in time.
  bool logs_or(std::string_view text, const std::future<std::string>& done) {
    return eventually([&] {
      return pd().log().find(text) != std::string::npos ||
             done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  }

  // Starts a PD whose application lends nothing until it is told to, and waits until the
  // configuration's load has failed for it. NULL if that does not come in time.
  std::shared_ptr<RefusedLoans> boot_refusing_loans() {
    boot({}, false);
    auto loans = std::make_shared<RefusedLoans>();
    loans->memory = pd().services().offer(apps_mem::kName, loans);
    pd().listen();
    if (!loans->refused()) {
      ADD_FAILURE() << "no loan was asked for";
      return nullptr;
    }
    if (!logs("dlopen_ex failed for oemconfig.so")) {
      ADD_FAILURE() << "the configuration's load did not fail";
      return nullptr;
    }
    return loans;
  }

  // Starts a PD that borrows from a KeepingLender, which serves once listen() has been called.
  KeepingLender& boot_lending() {
    boot({}, false);
    auto lender = std::make_shared<KeepingLender>(pd());
    pd().services().offer(apps_mem::kName, lender);
    return *lender;
  }
  void listen() {
    pd().listen();
    opener_ = pd().open(opener::kName);
  }

  // Starts a PD whose application notes every file that the PD asks it for.
  NotedFiles& boot_noting_files(root::DeviceConfig device = {}) {
    boot(device, false);  // nothing has been asked yet
    auto noted = std::make_shared<NotedFiles>();
    noted->files = pd().services().offer(apps_std::kName, noted);
    pd().listen();
    opener_ = pd().open(opener::kName);
    return *noted;
  }

  // It trusts the foreign root, but none of its groups.
  static root::DeviceConfig debug_device() {
    root::DeviceConfig device = {.chip_id = 77, .debug_fuse = true};
    device.properties["/security"]["root_0"] = foreign_root();
    return device;
  }

  const pack::Module plain_ = sign(PROBE);
  const pack::Module versioned_ = sign(VERSIONED_PROBE);  // 1.10
};

TEST_F(OemConfiguration, ItRefusesVersionsAndDigests) {
  const pack::Module unsigned_module = pack::pack_unsigned(pack::read_file(PROBE));
  install(R"({"lib_vers_pairs": ["libother.so:9", "libprobe.so: 1.10"], "lib_hash": [")" +
          table_digest(plain_) + R"(", ")" + table_digest(unsigned_module) + R"("]})");
  boot(root::parse_device_config(pack::static_hashes_json(unsigned_module, kName)));
  expect(versioned_.file, kBlacklisted);
  EXPECT_TRUE(logs("Version not supported, Library version: 1.10, Blacklisted version: 1.10"));
  expect(plain_.file, kBlacklisted);
  expect(unsigned_module.file, kBlacklisted);
  EXPECT_TRUE(logs("Library hash blacklisted"));

  install(R"({"lib_vers_pairs": ["libprobe.so:1.9"], "version_enable": 1})");
  boot();
  expect(versioned_.file, kRuns);
  expect(plain_.file, kBlacklisted);
  EXPECT_TRUE(logs("Library loading failed, as library doesn't have version"));
}

// The configuration's text is changed wherever the application finds it, while it loads and after.
TEST_F(OemConfiguration, ItsTextChangedAfterItsCheckLeavesItsRulesStanding) {
  constexpr std::string_view kText = R"({"version_enable": 1})";
  install(std::string(kText));
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    KeepingLender& lender = boot_lending();
    const Tamperer tamperer(lender, bytes_of(kText),
                            [](std::span<uint8_t> place) { place[place.size() - 2] = '0'; });
    listen();
    EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
    EXPECT_EQ(run_in_time(versioned_.file), kRuns);
  }
}

// A byte of what the configuration's check reads is changed wherever the application finds it,
// while the check runs: its signature, its root certificate, and the signature of the library that
// it needs.
TEST_F(OemConfiguration, AByteOfItsFilesChangedDuringItsCheckLeavesItsRulesStanding) {
  const std::string text = R"({"version_enable": 1})";
  const Bytes configuration = module_with(text, KEYS, OEMCONFIG_WITH_LIBRARY);
  const Bytes library = sign(SECTION_NAME).file;
  // 16 bytes of a region of the file, from its start or before its end.
  const auto piece_of = [](const Bytes& file, std::string_view region, bool at_end) {
    for (const auto& [name, offset, size] : regions_of(file)) {
      if (name != region) continue;
      const size_t at = at_end ? offset + size - 16 : offset;
      return Bytes(file.begin() + at, file.begin() + at + 16);
    }
    ADD_FAILURE() << "no " << region;
    return Bytes();
  };
  const struct {
    const char* name;
    Bytes piece;
  } cases[] = {{"its signature", piece_of(configuration, "signature", false)},
               {"its root certificate", piece_of(configuration, "chain", true)},
               {"the signature of its library", piece_of(library, "signature", false)}};
  pack::write_file(dsp_files_.path() / "oemconfig.so", configuration);
  ship("libsection_name.so", library);
  for (const auto& c : cases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
      KeepingLender& lender = boot_lending();
      const Tamperer tamperer(lender, c.piece, [](std::span<uint8_t> place) { place[7] ^= 0x10; });
      listen();
      EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
      EXPECT_EQ(run_in_time(versioned_.file), kRuns);
    }
  }
}

TEST_F(OemConfiguration, ItsCodeGroupsCountOnlyOnItsChip) {
  const Bytes foreign = sign(PROBE, FOREIGN_KEYS).file;
  for (const auto& [chip, outcome] : {std::pair{R"("chip_id": 77)", +kRuns},
                                      {R"("chip_id": 78)", kUntrusted},
                                      {R"("other": 77)", kUntrusted}}) {
    SCOPED_TRACE(chip);
    install(R"({"tcg_codesig": [1, 256], "lib_vers_pairs": ["libprobe.so:2"], )" +
            std::string(chip) + "}");
    boot(debug_device());
    expect(foreign, outcome);
    expect(versioned_.file, kBlacklisted);
    expect(plain_.file, kRuns);
  }
}

TEST_F(OemConfiguration, ItMustBeTrustedItselfAndTheApplicationCannotSupplyOne) {
  const std::string text = R"({"version_enable": 1})";
  pack::write_file(library_.path() / "oemconfig.so", module_with(text));
  install(text, FOREIGN_KEYS);
  boot();
  expect(plain_.file, kRuns);
}

// Its library comes in before it can say anything, so the device alone decides whether to trust it.
TEST_F(OemConfiguration, ItsOwnLibraryNeverHoldsUpALoad) {
  const struct {
    const char* keys;         // of the device's library; NULL when the device has none
    const char* unversioned;  // refused only while the configuration is in force
    const char* line;
  } cases[] = {
      {KEYS, kBlacklisted, "libsection_name.so is needed by oemconfig.so, and checked without it"},
      {FOREIGN_KEYS, kRuns, "Failed to load needed library libsection_name.so"},
      {nullptr, kRuns, "Failed to load needed library libsection_name.so"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys ? c.keys : "no library");
    install(R"({"version_enable": 1})", KEYS, OEMCONFIG_WITH_LIBRARY);
    ship("libsection_name.so",
         c.keys ? std::optional(sign(SECTION_NAME, c.keys).file) : std::nullopt);
    boot();
    ASSERT_EQ(run_in_time(versioned_.file), kRuns);
    const std::string unversioned = run_in_time(plain_.file);
    EXPECT_EQ(unversioned, c.unversioned);
    if (unversioned == c.unversioned) {
      EXPECT_TRUE(logs(c.line));
    }
  }
}

// Whoever opens that library first, the configuration's load does not wait for that open's turn.
TEST_F(OemConfiguration, ItsOwnLibraryMayBeOpenedMeanwhile) {
  install(R"({"version_enable": 1})", KEYS, OEMCONFIG_WITH_LIBRARY);
  const Bytes library = sign(SECTION_NAME).file;
  ship("libsection_name.so", library);
  boot({}, false);  // the configuration's load stands still until there is a listener
  opener_ = pd().open(opener::kName);
  auto meanwhile = std::async(std::launch::async, [&] {
    return try_to_run(library, opener::kFromBuffer, "libsection_name.so");
  });
  ASSERT_TRUE(logs("opening libsection_name.so"));
  pd().listen();
  // The application's open waited for the configuration, which refuses a library without version.
  EXPECT_EQ(in_time(std::move(meanwhile)),
            "library version verification failed for libsection_name.so");
  EXPECT_EQ(run_in_time(versioned_.file), kRuns);
  EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
}

TEST_F(OemConfiguration, TheFirstLoadsAllWaitForIt) {
  constexpr int kLoaders = 8;
  install(R"({"chip_id": 77, "tcg_codesig": [256]})");
  const Bytes foreign = sign(PROBE, FOREIGN_KEYS).file;
  // Its pages are borrowed, so it cannot come in before there is a listener.
  boot(debug_device(), false);
  opener_ = pd().open(opener::kName);
  const auto name_of = [](int index) { return "lib" + std::to_string(index) + ".so"; };
  on_threads(kLoaders + 1, [&](int index) {
    if (index == kLoaders) {
      for (int other = 0; other < kLoaders; ++other) EXPECT_TRUE(logs("opening " + name_of(other)));
      pd().listen();
      return;
    }
    EXPECT_EQ(try_to_run(foreign, opener::kFromBuffer, name_of(index)), kRuns);
  });
}

TEST_F(OemConfiguration, ItComesInEvenWhenItsLoadOvertakesTheStart) {
  install(R"({"version_enable": 1})");
  root::DeviceConfig device;
  device.properties[slow_start::kDirectory] = {{slow_start::kResult, 0u}};
  boot(device);
  expect(plain_.file, kBlacklisted);
}

TEST_F(OemConfiguration, APdEndsCleanlyAtAnyPointOfItsLoad) {
  install(R"({"version_enable": 1})");
  root::DeviceConfig device = {.local_root = dsp_files_.path()};
  for (int round = 0; round < 4; ++round) start({.device = device});

  // From here on the load stands still for want of a listener, and another one waits for it.
  device.properties[slow_start::kDirectory] = {{slow_start::kResult, 0u}};
  boot(device, false);
  opener_ = pd().open(opener::kName);
  auto waiting =
      std::async(std::launch::async, [&] { return try_to_run(plain_.file, opener::kFromBuffer); });
  EXPECT_TRUE(logs("opening libprobe.so"));
  stop();
  EXPECT_NE(waiting.get(), kRuns);
  EXPECT_EQ(events(), 0u);

  device.properties[slow_start::kDirectory] = {{slow_start::kResult, 1u}};
  EXPECT_THAT([&] { apps::Pd({.shell = RAVIX_TEST_SHELL, .device = device}); },
              testing::ThrowsMessage<apps::Error>(HasSubstr("User process exited with error")));
}

// Where the device's own files keep the configuration out, loads go on without it.
TEST_F(OemConfiguration, WhatTheDeviceKeepsOutStaysOut) {
  const Bytes foreign = sign(PROBE, FOREIGN_KEYS).file;
  const std::string text = R"({"version_enable": 1, "chip_id": 77, "tcg_codesig": [256]})";
  const struct {
    const char* name;
    std::optional<Bytes> configuration;
    const char* unversioned;
  } cases[] = {
      {"none", std::nullopt, kRuns},
      {"signed under a foreign root", module_with(text, FOREIGN_KEYS), kRuns},
      {"without getstring", module_with(text, KEYS, GETTERLESS_OEMCONFIG), kRuns},
      {"whose getstring fails", module_with(text, KEYS, REFUSING_OEMCONFIG), kRuns},
      // Its rules for libraries still hold.
      {"for another chip",
       module_with(R"({"version_enable": 1, "chip_id": 78, "tcg_codesig": [256]})"), kBlacklisted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ship("oemconfig.so", c.configuration);
    boot(debug_device());
    expect_in_time(plain_.file, c.unversioned);
    expect_in_time(versioned_.file, kRuns);
    expect_in_time(foreign, kUntrusted);
  }
}

// Whatever the application holds under the names of the configuration's files, it is not asked.
TEST_F(OemConfiguration, ItsLoadTakesNothingFromTheApplication) {
  const struct {
    const char* name;
    std::optional<Bytes> offered;  // in the application's path, under the library's name
  } cases[] = {{"nothing", std::nullopt},
               {"garbage", Bytes(64, 0x5a)},
               {"another module that the device trusts", plain_.file}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install(R"({"version_enable": 1})", KEYS, OEMCONFIG_WITH_LIBRARY);
    ship("libsection_name.so", sign(SECTION_NAME).file);
    std::filesystem::remove(library_.path() / "libsection_name.so");
    if (c.offered) pack::write_file(library_.path() / "libsection_name.so", *c.offered);
    NotedFiles& application = boot_noting_files();

    EXPECT_EQ(run_in_time(versioned_.file), kRuns);
    const std::string unversioned = run_in_time(plain_.file);
    EXPECT_EQ(unversioned, kBlacklisted);
    if (unversioned == kBlacklisted) {
      EXPECT_TRUE(logs("Library loading failed, as library doesn't have version"));
    }
    EXPECT_THAT(application.asked_for({"oemconfig.so", "libsection_name.so"}), testing::IsEmpty());
  }
}

// What the configuration reads when its text is asked for is the device's file, not the
// application's file of that name: on the getter's thread, on a thread that the getter starts, on
// one that its constructor starts and the getter joins, on a job that the getter posts, on a
// thread that a job starts which a thread of the getter's posts, and in a thread-local key's
// destructor as a thread of the getter's ends. (That last one was asked of the application: the
// thread worked for the device only until its entry returned.)
TEST_F(OemConfiguration, ItsTextIsReadFromTheDevicesFiles) {
  ship("oemconfig.json", bytes_of(R"({"version_enable": 1})"));
  pack::write_file(library_.path() / "oemconfig.json", bytes_of("{}"));
  for (const char* object_file :
       {FILE_OEMCONFIG, THREAD_READING_OEMCONFIG, EARLY_THREAD_READING_OEMCONFIG,
        JOB_READING_OEMCONFIG, NESTED_READING_OEMCONFIG, EXIT_READING_OEMCONFIG}) {
    SCOPED_TRACE(std::filesystem::path(object_file).filename().string());
    install("", KEYS, object_file);
    NotedFiles& application = boot_noting_files();

    EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
    EXPECT_EQ(run_in_time(versioned_.file), kRuns);
    EXPECT_THAT(application.asked_for({"oemconfig.so", "oemconfig.json"}), testing::IsEmpty());
  }
}

// While the configuration's load holds in a job of its own, a module of the application's reads
// on its own jobs and threads the application's file, not the device's of that name; and so it
// does once the load has ended, on whichever worker ran the load's job.
TEST_F(OemConfiguration, WhatACallersJobsAndThreadsReadIsTheApplicationsFile) {
  constexpr int kReadsEach = 4;
  install(R"({"version_enable": 1})", KEYS, JOB_HOLDING_OEMCONFIG);
  ship_held_library();
  ship("caller.txt", bytes_of("device"));
  pack::write_file(library_.path() / "caller.txt", bytes_of("application"));
  NotedFiles& application = boot_noting_files();
  ASSERT_TRUE(logs("event<held_section_name:reading>"));
  apps::Handle module = pd().open(elsewhere::kName);
  const auto read_on = [&](elsewhere::Where where) {
    char text[32] = {};
    const int result = module.call(elsewhere::kRead, where, "caller.txt", text);
    return result == 0 ? std::string(text) : "error " + std::to_string(result);
  };

  for (const bool loading : {true, false}) {
    SCOPED_TRACE(loading ? "while it loads" : "after its load");
    for (const elsewhere::Where where : {elsewhere::kOnJob, elsewhere::kOnThread}) {
      for (int read = 0; read < kReadsEach; ++read) EXPECT_EQ(read_on(where), "application");
    }
    if (loading) {
      release_held_library();
      EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
    }
  }
  EXPECT_EQ(application.asked_for({"caller.txt"}).size(), 4u * kReadsEach);
  module.close();
}

// The configuration's job leaves on its worker a thread-exit action and a key's value with a
// destructor. A module of the application's deletes every thread-local key that it can, as any
// module's kavo_tls_delete_key may, and ends the worker by disabling the pool: both still work for
// the device as the worker ends, read the device's file, and its rules stand.
TEST_F(OemConfiguration, WhatItsJobLeavesOnAWorkerWorksForItToTheEnd) {
  ship("oemconfig.json", bytes_of(R"({"version_enable": 1})"));
  pack::write_file(library_.path() / "oemconfig.json", bytes_of("{}"));
  install("", KEYS, WORKER_LEAVING_OEMCONFIG);
  NotedFiles& application = boot_noting_files();
  EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);

  apps::Handle module = pd().open(elsewhere::kName);
  ASSERT_EQ(module.call(elsewhere::kDeleteKeys, 64u), 0);
  ASSERT_EQ(module.call(elsewhere::kSetPool, 0u), 0);
  EXPECT_TRUE(logs("event<worker_leaving_oemconfig:exit action>"));
  EXPECT_TRUE(logs("event<worker_leaving_oemconfig:key destructor>"));
  EXPECT_THAT(application.asked_for({"oemconfig.json"}), testing::IsEmpty());
  ASSERT_EQ(module.call(elsewhere::kSetPool, 1u), 0);
  EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
  EXPECT_EQ(run_in_time(versioned_.file), kRuns);
  module.close();
}

// The configuration's key, whose destructor works for the device, is no caller's to fill: a module
// of the application's that sets every key's value on threads of its own does not get the
// device's destructor run on them, with its value. (The worker that holds the job's own value may
// leave meanwhile, when the pool shrinks after a check, and run the destructor on that value.)
TEST_F(OemConfiguration, ACallersValueOfItsKeyGetsNoDestructorOfTheDevices) {
  ship("oemconfig.json", bytes_of(R"({"version_enable": 1})"));
  install("", KEYS, WORKER_LEAVING_OEMCONFIG);
  boot();
  EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);

  apps::Handle module = pd().open(elsewhere::kName);
  ASSERT_EQ(module.call(elsewhere::kSetKeysOnThreads, 64u), 0);
  EXPECT_THAT(pd().log(), testing::Not(testing::HasSubstr(
                              "event<worker_leaving_oemconfig:key destructor of another value>")));
  EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
  module.close();
}

// While the configuration's load holds in a job of its own, a module of the application's deletes
// every thread-local key that it can: the rest of the load still works for the device, asks the
// application for nothing, and its rules come in.
TEST_F(OemConfiguration, KeysThatAModuleDeletesDuringItsLoadLeaveItTheDevicesOwn) {
  install(R"({"version_enable": 1})", KEYS, JOB_HOLDING_OEMCONFIG);
  ship_held_library();
  NotedFiles& application = boot_noting_files();
  ASSERT_TRUE(logs("event<held_section_name:reading>"));
  apps::Handle module = pd().open(elsewhere::kName);
  ASSERT_EQ(module.call(elsewhere::kDeleteKeys, 64u), 0);
  release_held_library();
  EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
  EXPECT_EQ(run_in_time(versioned_.file), kRuns);
  EXPECT_THAT(application.asked_for({"oemconfig.so", kHeldLibrary, HELD_RELEASE_FILE}),
              testing::IsEmpty());
  module.close();
}

// While the configuration's getter is held, before it starts the thread that reads its text, a
// module of the application's deletes every thread-local key that it can. The application has a
// text of its own and the file that ends the hold: neither is asked for, and the device's rules
// come in. (The thread worked for the application: the application ended the hold, its "{}" was
// read, and the module without a version ran.)
TEST_F(OemConfiguration, KeysThatAModuleDeletesDoNotLetTheApplicationAnswerForIt) {
  ship("oemconfig.json", bytes_of(R"({"version_enable": 1})"));
  pack::write_file(library_.path() / "oemconfig.json", bytes_of("{}"));
  pack::write_file(library_.path() / HELD_RELEASE_FILE, Bytes());
  install("", KEYS, LATE_THREAD_READING_OEMCONFIG);
  ship_held_library();
  NotedFiles& application = boot_noting_files();
  ASSERT_TRUE(logs("event<held_section_name:reading>"));
  apps::Handle module = pd().open(elsewhere::kName);
  ASSERT_EQ(module.call(elsewhere::kDeleteKeys, 64u), 0);
  release_held_library();
  EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
  EXPECT_EQ(run_in_time(versioned_.file), kRuns);
  EXPECT_THAT(application.asked_for({"oemconfig.json", HELD_RELEASE_FILE}), testing::IsEmpty());
  module.close();
}

// While the configuration's getter is held, before it makes the thread-local key whose destructor
// reads its text, a module of the application's makes keys until there are none left. A key that
// could not be made is no answer of the device's files: the configuration is loaded again at the
// next check, once the module has given its keys back.
TEST_F(OemConfiguration, KeysThatAModuleUsesUpDuringItsLoadDoNotLeaveItOut) {
  ship("oemconfig.json", bytes_of(R"({"version_enable": 1})"));
  install("", KEYS, LATE_EXIT_READING_OEMCONFIG);
  ship_held_library();
  boot();
  ASSERT_TRUE(logs("event<held_section_name:reading>"));
  apps::Handle module = pd().open(elsewhere::kName);
  ASSERT_EQ(module.call(elsewhere::kTakeAllKeys), 0);
  release_held_library();
  const std::string unversioned = run_in_time(plain_.file);
  // Refused by the configuration, or for want of it.
  EXPECT_THAT(unversioned, testing::AnyOf(kBlacklisted, kUntrusted));
  // Once the keys are back, the configuration is loaded again.
  ASSERT_EQ(module.call(elsewhere::kDeleteKeys, 64u), 0);
  EXPECT_EQ(run_in_time(versioned_.file), kRuns);
  EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
  module.close();
}

// While the configuration's getter is held, before it posts its job, a module of the
// application's disables the worker pool, and enables it again once the load has ended. A job that
// could not start is no answer of the device's files: the configuration is loaded again at the
// next check. (The refused post left the rules out, and the module without a version ran.)
TEST_F(OemConfiguration, AJobRefusedDuringItsLoadDoesNotLeaveItOut) {
  ship("oemconfig.json", bytes_of(R"({"version_enable": 1})"));
  install("", KEYS, LATE_JOB_READING_OEMCONFIG);
  ship_held_library();
  boot();
  ASSERT_TRUE(logs("event<held_section_name:reading>"));
  apps::Handle module = pd().open(elsewhere::kName);
  ASSERT_EQ(module.call(elsewhere::kSetPool, 0u), 0);
  release_held_library();
  ASSERT_TRUE(logs("unloading: ./oemconfig.so"));  // its load has ended
  ASSERT_EQ(module.call(elsewhere::kSetPool, 1u), 0);
  EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
  EXPECT_EQ(run_in_time(versioned_.file), kRuns);
  module.close();
}

// Its constructor relaxes the rules where it finds "oemconfig.lax": only the device can have it so.
TEST_F(OemConfiguration, WhatItLooksForIsLookedForAmongTheDevicesFiles) {
  const struct {
    const char* how;
    const char* object_file;
    bool device_lax;  // where the file is; the application's path always has one
    const char* unversioned;
  } cases[] = {
      {"stat", STAT_LAX_OEMCONFIG, false, kBlacklisted},
      {"stat", STAT_LAX_OEMCONFIG, true, kRuns},
      {"a listing", LISTING_LAX_OEMCONFIG, false, kBlacklisted},
  };
  pack::write_file(library_.path() / "oemconfig.lax", Bytes());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + (c.device_lax ? " with the device's" : ""));
    install(R"({"version_enable": 1})", KEYS, c.object_file);
    ship("oemconfig.lax", c.device_lax ? std::optional(Bytes()) : std::nullopt);
    NotedFiles& application = boot_noting_files();

    EXPECT_EQ(run_in_time(plain_.file), c.unversioned);
    EXPECT_EQ(run_in_time(versioned_.file), kRuns);
    EXPECT_THAT(application.asked_for({"oemconfig.so", "oemconfig.lax", "."}), testing::IsEmpty());
  }
}

// Its text lies in a block larger than the application lends: it is no answer of the device's
// until the configuration has been read with the memory it needs.
TEST_F(OemConfiguration, ItsTextIsNotTakenFromMemoryThatRanShort) {
  install(R"({"version_enable": 1})", KEYS, HEAP_OEMCONFIG);
  boot({}, false);
  auto loans = std::make_shared<RationedLoans>();
  loans->memory = pd().services().offer(apps_mem::kName, loans);
  pd().listen();
  opener_ = pd().open(opener::kName);

  EXPECT_EQ(run_in_time(plain_.file), kUntrusted);
  EXPECT_TRUE(logs(kUnloadable));
  EXPECT_EQ(events(), 0u);

  loans->lend();
  EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
  EXPECT_EQ(run_in_time(versioned_.file), kRuns);
}

// Every loan for its load is answered with pages that the PD refuses: the load fails, which is
// no answer of the device's, and the rules come in once the application lends.
TEST_F(OemConfiguration, ItsLoadOnRefusedLoansIsNoAnswer) {
  install(R"({"version_enable": 1})");
  boot({}, false);
  auto loans = std::make_shared<ChannelLoans>();
  loans->memory = pd().services().offer(apps_mem::kName, loans);
  pd().listen();
  opener_ = pd().open(opener::kName);

  EXPECT_EQ(run_in_time(plain_.file), kUntrusted);
  EXPECT_TRUE(logs(kUnloadable));
  EXPECT_GT(loans->lies(), 0);

  loans->lend();
  EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
  EXPECT_EQ(run_in_time(versioned_.file), kRuns);
}

// Its text's getter asks the application first, itself, on a thread that it starts, or on a thread
// that a job starts which a thread of the getter's posts: a failed answer is the application's,
// not the device's, and the configuration is loaded again once the application answers.
TEST_F(OemConfiguration, ItsTextIsNoAnswerWhenACallToTheApplicationFails) {
  class Answers : public apps::Service {
   public:
    explicit Answers(int result) : result_(result) {}
    int invoke(uint32_t, apps::Arg*) override { return result_; }

   private:
    int result_;
  };
  const struct {
    const char* name;
    std::shared_ptr<apps::Service> service;
  } cases[] = {{"no such service", nullptr},
               {"a failed answer", std::make_shared<Answers>(OMN_ERR_NOTREADY)}};
  for (const char* object_file :
       {ASKING_OEMCONFIG, THREAD_ASKING_OEMCONFIG, NESTED_ASKING_OEMCONFIG}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::filesystem::path(object_file).filename().string() + ", " + c.name);
      install(R"({"version_enable": 1})", KEYS, object_file);
      boot({}, false);
      if (c.service) pd().services().offer("oem_text", c.service);
      pd().listen();
      opener_ = pd().open(opener::kName);
      EXPECT_EQ(run_in_time(plain_.file), kUntrusted);
      EXPECT_TRUE(logs(kUnloadable));

      pd().services().offer("oem_text", std::make_shared<Answers>(OMN_SUCCESS));
      EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
      EXPECT_EQ(run_in_time(versioned_.file), kRuns);
    }
  }
}

// What its text's getter, a job that the getter posts and its fini function open is part of its
// load, and waits for nothing: not for the rules that the load itself is making.
TEST_F(OemConfiguration, WhatItOpensIsPartOfItsLoad) {
  ship("libsection_name.so", sign(SECTION_NAME).file);
  pack::write_file(library_.path() / "libsection_name.so", sign(SECTION_NAME).file);
  for (const char* object_file : {OPENING_OEMCONFIG, JOB_OPENING_OEMCONFIG}) {
    SCOPED_TRACE(std::filesystem::path(object_file).filename().string());
    install(R"({"version_enable": 1})", KEYS, object_file);
    NotedFiles& application = boot_noting_files();

    EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
    EXPECT_EQ(run_in_time(versioned_.file), kRuns);
    EXPECT_THAT(application.asked_for({"oemconfig.so", "libsection_name.so"}), testing::IsEmpty());
  }
}

// While its load stands still, the application opens a configuration of its own under its name,
// and keeps it loaded until its text has been asked for or for half a second. The device's is held
// in its reading until the test has seen that begin. Both only give a load that took the other's
// object the time to do so: whenever the two opens come, the device's text is the one in force.
TEST_F(OemConfiguration, TheApplicationCannotStandInForIt) {
  const Bytes foreign = sign(PROBE, FOREIGN_KEYS).file;
  const struct {
    const char* device;       // the device's text
    const char* application;  // the application's
    const Bytes& module;      // which the device's configuration refuses, and the other would not
    const char* outcome;
    const char* impostor;  // what the application's open comes to, where that is settled
  } cases[] = {
      {R"({"version_enable": 1})", "{}", plain_.file, kBlacklisted,
       "library version verification failed for oemconfig.so"},
      {R"({"chip_id": 77})", R"({"chip_id": 77, "tcg_codesig": [256]})", foreign, kUntrusted,
       nullptr},
  };
  for (const std::string name : {"./oemconfig.so", "oemconfig.so"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(name + " with " + c.application);
      install(c.device, KEYS, OEMCONFIG_WITH_HELD_LIBRARY);
      ship_held_library();
      const Bytes impostor = module_with(c.application, KEYS, LINGERING_OEMCONFIG);
      // The configuration's load stands still until there is a listener.
      boot(debug_device(), false);
      opener_ = pd().open(opener::kName);
      auto opened = std::async(std::launch::async,
                               [&] { return try_to_run(impostor, opener::kFromBuffer, name); });
      ASSERT_TRUE(logs("opening " + name));
      pd().listen();
      // A load that took the application's configuration would read that one instead, and its
      // open would end.
      EXPECT_TRUE(logs_or("event<held_section_name:reading>", opened));
      release_held_library();
      const std::string outcome = in_time(std::move(opened));
      if (c.impostor) {
        EXPECT_EQ(outcome, c.impostor);
      }

      EXPECT_EQ(run_in_time(c.module), c.outcome);
      EXPECT_EQ(run_in_time(versioned_.file), kRuns);
      EXPECT_THAT(events_in(pd().log()), Not(Contains("lingering_oemconfig:read")));
    }
  }
}

// The application opens the configuration's library while the configuration is being read, and
// would run the library's probe if it were handed the configuration's object. It gets a copy of its
// own, which the configuration judges: refused, none of the library's code runs for it; judged
// good, its copy is initialised beside the configuration's. The reading goes on until the open has
// looked the library up, or has ended.
TEST_F(OemConfiguration, AnOpenOfItsLibraryIsJudgedByItAndGetsACopyOfItsOwn) {
  const Bytes library = sign(HELD_SECTION_NAME).file;
  const auto count = [&](const std::string& event) {
    return std::ranges::count(events_in(pd().log()), "held_section_name:" + event);
  };
  const struct {
    const char* text;
    const char* outcome;
    int objects;  // that were initialised
  } cases[] = {
      {R"({"version_enable": 1})",
       "library version verification failed for libheld_section_name.so", 1},
      {"{}", kRuns, 2},
  };
  for (const auto& c : cases) {
    for (const Way way : {opener::kByPath, opener::kFromBuffer}) {
      SCOPED_TRACE(std::string(c.text) + ", way " + std::to_string(way));
      install(c.text, KEYS, OEMCONFIG_WITH_HELD_LIBRARY);
      ship_held_library();
      pack::write_file(library_.path() / kHeldLibrary, library);  // the application's is the same
      boot();
      ASSERT_TRUE(logs("event<held_section_name:reading>"));
      ASSERT_EQ(apps::set_runtime_logging(pd(), apps::level_bit(ZAL_LOG_RUNTIME_HIGH), {"rtld"}),
                0);
      auto opened =
          std::async(std::launch::async, [&] { return try_to_run(library, way, kHeldLibrary); });
      EXPECT_TRUE(logs_or(std::string(kHeldLibrary) + " of the device's own load", opened));
      release_held_library();
      EXPECT_EQ(in_time(std::move(opened)), c.outcome);
      EXPECT_EQ(count("probe"), c.outcome == kRuns ? 1 : 0);
      EXPECT_EQ(count("init"), c.objects);
    }
  }
}

// The application opens the configuration under its path while the configuration's load is between
// its object and its library: that load's mapping of the library waits for a loan until the open
// has looked the path up. Another thread opens and closes modules meanwhile. Whatever the open is
// handed, each object of the configuration and of its library is initialised once, and the
// library is finalised only after every object that uses it.
TEST_F(OemConfiguration, AnOpenOfItsPathDuringItsLoadTakesNothingOfThatLoad) {
  const pack::Module library = sign(COUNTED_SECTION_NAME);
  const auto count = [&](const std::string& event) {
    return std::ranges::count(events_in(pd().log()), event);
  };
  const struct {
    std::string text;
    bool refused;  // the open
    int objects;   // of each module that were initialised
  } cases[] = {
      {R"({"lib_hash": [")" + table_digest(library) + R"("]})", true, 1},
      {"{}", false, 2},  // the open has a copy of its own, which has no probe
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    install(c.text, KEYS, OEMCONFIG_WITH_COUNTED_LIBRARY);
    ship("libcounted_section_name.so", library.file);
    pack::write_file(library_.path() / "libcounted_section_name.so", library.file);
    boot({}, false);  // the configuration's load stands still until there is a listener
    opener_ = pd().open(opener::kName);
    ASSERT_EQ(apps::set_runtime_logging(pd(), apps::level_bit(ZAL_LOG_RUNTIME_HIGH), {"rtld"}), 0);
    auto loans = std::make_shared<HeldLoan>([this] {
      return pd().log().find("try ./libcounted_section_name.so") != std::string::npos;
    });
    loans->memory = pd().services().offer(apps_mem::kName, loans);
    pd().listen();
    ASSERT_TRUE(loans->holding());

    std::atomic<bool> ended = false;
    auto opened = std::async(std::launch::async, [&] {
      const std::string outcome =
          try_to_run(module_with(c.text, KEYS, OEMCONFIG_WITH_COUNTED_LIBRARY), opener::kFromBuffer,
                     "./oemconfig.so");
      ended = true;
      return outcome;
    });
    EXPECT_TRUE(logs_or("./oemconfig.so of the device's own load", opened));
    loans->release();
    auto churn = std::async(std::launch::async, [&] {
      do {
        EXPECT_EQ(try_to_run(plain_.file, opener::kFromBuffer), kRuns);
      } while (!ended);
    });
    const std::string outcome = in_time(std::move(opened));
    // Refused, it has a loader's text; which one, the other thread's opens may change, since the
    // text is one for the whole PD.
    EXPECT_EQ(outcome != "", c.refused) << outcome;
    in_time(std::move(churn));

    EXPECT_EQ(count("counted_section_name:fini while in use"), 0);
    for (const std::string module : {"counted_section_name", "oemconfig_with_counted_library"}) {
      EXPECT_EQ(count(module + ":init"), c.objects) << module;
      EXPECT_EQ(count(module + ":fini"), c.objects) << module;
    }
  }
}

// The device's configuration has a changed byte that only the streamed hash of a segment finds,
// on a job of the pool. An open that waits for that load meanwhile reads its own reason.
TEST_F(OemConfiguration, TheReasonsOfItsLoadStayOutOfWhatOpensRead) {
  const std::string text = R"({"version_enable": 1})";
  Bytes configuration = module_with(text);
  const auto place =
      std::search(configuration.begin(), configuration.end(), text.begin(), text.end());
  ASSERT_NE(place, configuration.end());
  place[text.size() + 1] ^= 1;  // in the padding of its text
  ship("oemconfig.so", configuration);
  boot({}, false);  // the configuration's load stands still until there is a listener
  opener_ = pd().open(opener::kName);
  auto opened =
      std::async(std::launch::async, [&] { return try_to_run(plain_.file, opener::kFromBuffer); });
  ASSERT_TRUE(logs("opening libprobe.so"));
  pd().listen();
  EXPECT_EQ(in_time(std::move(opened)), kUntrusted);
  EXPECT_TRUE(logs("Streaming Hash Finalize error"));
  EXPECT_TRUE(logs(kUnloadable));
}

// The application lends nothing until the configuration's load has failed for it, then lends again.
TEST_F(OemConfiguration, ALoanRefusedDuringItsLoadDoesNotLeaveItOut) {
  install(R"({"version_enable": 1})");
  const std::shared_ptr<RefusedLoans> loans = boot_refusing_loans();
  ASSERT_TRUE(loans);
  loans->lend();

  opener_ = pd().open(opener::kName);
  const std::string unversioned = run_in_time(plain_.file);
  // Refused by the configuration, or for want of it.
  EXPECT_THAT(unversioned, testing::AnyOf(kBlacklisted, kUntrusted));
  if (unversioned == kUntrusted) {
    EXPECT_TRUE(logs(kUnloadable));
  }
  EXPECT_EQ(run_in_time(versioned_.file), kRuns);
}

// While the application lends nothing, each check loads the configuration again and fails with it;
// once it lends again, the next check brings the configuration in.
TEST_F(OemConfiguration, AModuleIsRefusedWhileItCannotBeLoaded) {
  install(R"({"version_enable": 1})");
  const std::shared_ptr<RefusedLoans> loans = boot_refusing_loans();
  ASSERT_TRUE(loans);

  opener_ = pd().open(opener::kName);
  const auto refusals = [&] {
    const std::string log = pd().log();
    size_t count = 0;
    for (size_t at = 0; (at = log.find(kUnloadable, at)) != log.npos; ++at) ++count;
    return count;
  };
  for (const Bytes* module : {&plain_.file, &versioned_.file}) {
    const size_t before = refusals();
    EXPECT_EQ(run_in_time(*module), kUntrusted);
    EXPECT_EQ(refusals(), before + 1);
  }
  EXPECT_EQ(events(), 0u);

  loans->lend();
  EXPECT_EQ(run_in_time(plain_.file), kBlacklisted);
  EXPECT_TRUE(logs("Library loading failed, as library doesn't have version"));
  EXPECT_EQ(run_in_time(versioned_.file), kRuns);
}

}  // namespace
}  // namespace ravix::test

// What a real PD cannot be driven into: headers that the mapper refuses first, and a full heap.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>

#include "base/futex.h"
#include "oem/dynconfig.h"
#include "omn_errors.h"
#include "platform_libs/libraries.h"
#include "security/library_version.h"
#include "security/sigverify.h"
#include "sigverify/context.h"
#include "sigverify/trust.h"
#include "support/kavo_threads.h"
#include "support/log_capture.h"
#include "support/root_pd.h"

namespace ravix {
namespace {

const char* section_text = nullptr;
std::atomic<int> live_blocks = 0;
std::atomic<int> allocations_until_failure = -1;
std::atomic<uint32_t> failed_allocations = 0;
// What the configuration's loader answers a check that waits for it, and how often it was asked.
std::atomic<int> configuration_load = OMN_SUCCESS;
std::atomic<int> configuration_loads = 0;
// A thread that is held when it next asks the framework heap, until `held` is set.
std::atomic<kavo_thread_t> holding = 0;
FutexWord hold_began = 0;
FutexWord held = 0;

// While set, this library starts and stops, but none that it needs; and the device has no
// configuration for it to load.
pl_lib_getter alone = nullptr;

void hold_if_holding() {
  if (holding != kavo_thread_get_id()) return;
  holding = 0;
  store_and_wake(hold_began, 1);
  while (held.load() == 0) wait_while(held, 0);
}

int getstring(const char*, const char** text) {
  *text = section_text;
  return 0;
}

template <typename Allocate>
void* count_block(Allocate allocate) {
  void* block = allocations_until_failure-- == 0 ? nullptr : allocate();
  if (block) ++live_blocks;
  if (!block) ++failed_allocations;
  return block;
}

}  // namespace

extern "C" {
void* __real___wrap_malloc(size_t size);
void* __real___wrap_calloc(size_t count, size_t size);
void* __real___wrap_realloc(void* block, size_t size);
void __real___wrap_free(void* block);
void* __real__ZN5ravix10rpc_callocEmm(size_t count, size_t size);

void* __wrap___wrap_malloc(size_t size) {
  return count_block([&] { return __real___wrap_malloc(size); });
}
void* __wrap___wrap_calloc(size_t count, size_t size) {
  return count_block([&] { return __real___wrap_calloc(count, size); });
}
void* __wrap___wrap_realloc(void* block, size_t size) {
  if (!block) ++live_blocks;
  return __real___wrap_realloc(block, size);
}
void __wrap___wrap_free(void* block) {
  if (block) --live_blocks;
  // What the heap may hand out again at once: the smallest block has room for a pointer.
  if (block && alone) std::memset(block, '9', sizeof(void*));
  __real___wrap_free(block);
}
void* __wrap__ZN5ravix10rpc_callocEmm(size_t count, size_t size) {
  hold_if_holding();
  return allocations_until_failure-- == 0 ? nullptr : __real__ZN5ravix10rpc_callocEmm(count, size);
}
void* __wrap__ZN5ravix5dlsymEPvPKc(void*, const char*) {
  return reinterpret_cast<void*>(getstring);
}
uint32_t __wrap__ZN5ravix13heap_failuresEv() { return failed_allocations; }
int __real__ZN5ravix11pl_lib_initEPFPNS_13pl_lib_recordEvE(pl_lib_getter library);
void __real__ZN5ravix13pl_lib_deinitEPFPNS_13pl_lib_recordEvE(pl_lib_getter library);
void* __real__ZN5ravix17dlopen_for_deviceEPKciPb(const char* name, int mode, bool* refused);
int __wrap__ZN5ravix11pl_lib_initEPFPNS_13pl_lib_recordEvE(pl_lib_getter library) {
  if (alone && library != alone) return OMN_SUCCESS;
  return __real__ZN5ravix11pl_lib_initEPFPNS_13pl_lib_recordEvE(library);
}
void __wrap__ZN5ravix13pl_lib_deinitEPFPNS_13pl_lib_recordEvE(pl_lib_getter library) {
  if (!alone || library == alone) __real__ZN5ravix13pl_lib_deinitEPFPNS_13pl_lib_recordEvE(library);
}
void* __wrap__ZN5ravix17dlopen_for_deviceEPKciPb(const char* name, int mode, bool* refused) {
  if (!alone) return __real__ZN5ravix17dlopen_for_deviceEPKciPb(name, mode, refused);
  if (refused) *refused = true;
  return nullptr;
}
int __real__ZN5ravix14oemconfig_loadEv();
int __wrap__ZN5ravix14oemconfig_loadEv() {
  ++configuration_loads;
  return configuration_load;
}
}

namespace {

// The shell keeps its handle of the root PD's driver for the life of the process, so every test
// talks to the first root PD there was: this one, whose device serves them all.
const test::RootPd& root_pd() {
  static const test::RootPd root([] {
    root::DeviceConfig device = {.chip_id = 77, .debug_fuse = true};
    device.properties["/security"]["root_0"] = std::vector<uint8_t>(32, 1);
    device.properties["/security"]["root_1"] = std::vector<uint8_t>(31, 1);
    device.properties["/security"]["root_2"] = "not bytes";
    for (const auto& [name, count] : {std::pair{"good", 2u}, {"miscounted", 3u}}) {
      device.properties[std::string("/statichashes/") + name] = {
          {"num_segments", count}, {"hash", std::vector<uint8_t>(64)}};
    }
    return device;
  }());
  return root;
}

template <typename T>
ByteView bytes_of(const T& record) {
  return {reinterpret_cast<const uint8_t*>(&record), sizeof(record)};
}

struct Page {
  elf::Ehdr header = {.ei_magic = {0x7f, 'E', 'L', 'F'},
                      .ei_class = 1,
                      .ei_data = 1,
                      .ei_version = 1,
                      .e_phoff = 52,
                      .e_ehsize = 52,
                      .e_phentsize = 32,
                      .e_phnum = 2};
  elf::Phdr segments[2] = {{.p_filesz = 3}, {.p_filesz = 3}};
  uint32_t rest = 0;
};

TEST(Verifier, TheProgramHeadersMustLieInThePage) {
  const struct {
    uint32_t offset;
    uint16_t count;
    int result;
  } cases[] = {{52, 2, 0}, {55, 2, 0}, {56, 2, -1}, {52, 0, -1}, {0xffffffe0, 2, -1}};
  for (const auto& c : cases) {
    Page page;
    page.header.e_phoff = c.offset;
    page.header.e_phnum = c.count;
    sigverify_ctx context;
    EXPECT_EQ(ParseUnsignedELF(bytes_of(page), context), c.result) << c.offset << " " << c.count;
  }
}

TEST(Verifier, SegmentOneIsExemptOnlyAsTheHashSegmentOfASignedModule) {
  const struct {
    uint32_t flags;
    bool static_hashes;
    int result;
  } cases[] = {
      {0x02000000, false, 0}, {0x02000000, true, -1}, {5, false, -1}, {0x03000000, false, -1}};
  const std::array<uint8_t, 64> table{};
  for (const auto& c : cases) {
    Page page;
    page.segments[1].p_flags = c.flags;
    sigverify_ctx context = {.table = table, .digest_length = 32, .static_hashes = c.static_hashes};
    ASSERT_EQ(ParseUnsignedELF(bytes_of(page), context), 0);
    EXPECT_EQ(SigVerify_verifyseg(&context, 1, "abc", 3), c.result) << c.flags;

    uint64_t room[32];
    auto* stream = reinterpret_cast<sigverify_stream*>(room);
    ASSERT_EQ(SigVerify_Streamhash_Init(&context, 1, stream), 0);
    ASSERT_EQ(SigVerify_Streamhash_Stream(stream, "abc", 3), 0);
    EXPECT_EQ(SigVerify_Streamhash_Finalize(stream), c.result) << c.flags;
  }
}

TEST(Verifier, ASha1TableServesOnlyWholeSegments) {
  const Page page;
  std::array<uint8_t, 40> table{};
  SHA1(reinterpret_cast<const uint8_t*>("abc"), 3, table.data());
  sigverify_ctx context = {.table = table, .digest_length = 20};
  ASSERT_EQ(ParseUnsignedELF(bytes_of(page), context), 0);
  EXPECT_EQ(SigVerify_verifyseg(&context, 0, "abc", 3), 0);
  EXPECT_EQ(SigVerify_verifyseg(&context, 0, "abd", 3), -1);
  EXPECT_EQ(SigVerify_verifyseg(&context, 2, "abc", 3), -1);
  uint64_t room[32];
  EXPECT_EQ(SigVerify_Streamhash_Init(&context, 0, reinterpret_cast<sigverify_stream*>(room)), -1);
}

TEST(Verifier, NoPropertyBufferIsLeftBehind) {
  static_cast<void>(root_pd());
  rpc_free(rpc_malloc(1));  // the heaps' own start keeps some blocks
  const int before = live_blocks;
  ASSERT_EQ(pl_lib_init(_pl_sigverify), 0);
  EXPECT_EQ(roots_of_trust().size(), 2u);
  SigVerify_InitTCG();

  const Page page;
  const ByteView bytes = bytes_of(page);
  sigverify_ctx* context = nullptr;
  EXPECT_EQ(SigVerify_start("miscounted", bytes.data(), bytes.size(), nullptr, 0, &context), -1);
  ASSERT_EQ(SigVerify_start("good", bytes.data(), bytes.size(), nullptr, 0, &context), 0);
  SigVerify_stop(context);
  Sha256Digest digest;
  EXPECT_EQ(SigVerify_get_lib_hash(bytes, {}, digest, "good"), 0);
  pl_lib_deinit(_pl_sigverify);
  EXPECT_EQ(live_blocks, before);
}

// A check that finds the configuration not loaded has it loaded again, and fails while it cannot
// be, with the reason rather than a refusal.
TEST(Verifier, EachCheckWaitsUntilTheConfigurationIsLoaded) {
  static_cast<void>(root_pd());
  ASSERT_EQ(pl_lib_init(_pl_sigverify), 0);
  test::LogCapture log;
  const Page page;
  const ByteView bytes = bytes_of(page);
  sigverify_ctx* context = nullptr;
  configuration_loads = 0;
  configuration_load = OMN_ERR_NOTREADY;
  for (int check = 1; check <= 2; ++check) {
    EXPECT_EQ(SigVerify_start("good", bytes.data(), bytes.size(), nullptr, 0, &context),
              OMN_ERR_NOTREADY);
    EXPECT_EQ(configuration_loads, check);
  }
  EXPECT_EQ(
      log.count("Error 0x8000046b: OEM configuration could not be loaded, so good is refused"), 2);

  // A wait that failed says nothing of the module either.
  for (const int code : {OMN_ERR_WAITFAILED, OMN_ERR_EXITING}) {
    configuration_load = code;
    EXPECT_EQ(SigVerify_start("good", bytes.data(), bytes.size(), nullptr, 0, &context), code);
  }
  EXPECT_EQ(configuration_loads, 4);

  configuration_load = OMN_SUCCESS;
  for (int check = 0; check < 2; ++check) {
    ASSERT_EQ(SigVerify_start("good", bytes.data(), bytes.size(), nullptr, 0, &context), 0);
    SigVerify_stop(context);
  }
  EXPECT_EQ(configuration_loads, 5);
  pl_lib_deinit(_pl_sigverify);
}

// Whether a module is refused is for its bytes to say, not for a heap that is full.
TEST(Verifier, ACheckThatRanShortOfMemoryRefusesNothing) {
  static_cast<void>(root_pd());
  ASSERT_EQ(pl_lib_init(_pl_sigverify), 0);
  SigVerify_InitTCG();
  const Page page;
  const ByteView bytes = bytes_of(page);
  sigverify_ctx* context = nullptr;
  // Each allocation of the check fails in turn, until the module passes.
  for (int failing = 0, result = -1; result != 0; ++failing) {
    allocations_until_failure = failing;
    result = SigVerify_start("good", bytes.data(), bytes.size(), nullptr, 0, &context);
    EXPECT_NE(result, -1) << failing;
    if (result == 0) SigVerify_stop(context);
  }
  allocations_until_failure = -1;
  EXPECT_EQ(SigVerify_start("miscounted", bytes.data(), bytes.size(), nullptr, 0, &context), -1);
  pl_lib_deinit(_pl_sigverify);
}

// No test sees what another one parsed, or a failure that another one planned.
class Configuration : public testing::Test {
 protected:
  Configuration() { static_cast<void>(root_pd()); }

  void TearDown() override {
    alone = nullptr;
    allocations_until_failure = -1;
    dynconfig_dtor();
  }

  // As the loader does: what was parsed is published unless a heap request failed meanwhile.
  static int parse(const std::string& text) {
    dynconfig_dtor();
    section_text = text.c_str();
    const uint32_t failures = failed_allocations;
    const int result = dynconfig_ParseOEMConfig(nullptr);
    if (failed_allocations == failures) dynconfig_publish();
    return result;
  }

  static int judge(const std::string& note) {
    int result = -1;
    version_verification(note.c_str(), nullptr, 0, nullptr, 0, "libx.so", &result);
    return result;
  }

  test::LogCapture log_;
};

TEST_F(Configuration, ALibraryMustBeNewerThanItsRefusedVersion) {
  ASSERT_EQ(
      parse(R"({"lib_vers_pairs": [7, "libfoo: 1.2", "libbare", "libempty:", "libbad:1.x"]})"), 0);
  const std::pair<std::string, const char*> cases[] = {
      {"libfoo:1.3", nullptr},
      {"libfoo : 1.10", nullptr},
      {"libfoo:1.2.1", nullptr},
      {"libfoo_skel.so:1.0", nullptr},
      {"libbare:0", nullptr},
      {"libempty:x", nullptr},
      {"libother:" + std::string(91, '1'), nullptr},
      {"libother:" + std::string(92, '1'), "length 101 exceeds length limitation 100"},
      {"libfoo:1.2", "Version not supported"},
      {"libfoo:1.2.0", "Version not supported"},
      {"foo:1.1.9", "Version not supported"},
      {"libfoo:1.3a", "Invalid version in NOTE segment of library"},
      {"libfoo:2..0", "Invalid version in NOTE segment of library"},
      {"libbad:2", "Invalid blacklisted version defined in oemconfig"},
      {"libfoo 2", "Invalid NOTE segment format"},
  };
  for (const auto& [note, refusal] : cases) {
    log_.clear();
    EXPECT_EQ(judge(note), refusal ? OMN_ERR_LOADFAILED : 0) << note;
    EXPECT_TRUE(!refusal || log_.contains(refusal)) << note;
  }

  allocations_until_failure = 0;
  EXPECT_EQ(judge("libfoo:1.0"), OMN_ERR_LOADFAILED);
}

TEST_F(Configuration, OnlyExactlySixtyFourDigitsNameADigest) {
  const std::string zeros(62, '0');
  const std::pair<std::string, bool> cases[] = {{zeros + "0a", true},   {zeros + "0A", true},
                                                {zeros + "0b", false},  {zeros + "a", false},
                                                {zeros + "0a0", false}, {zeros + "ax", false}};
  Sha256Digest digest{};
  digest.back() = 0x0a;
  for (const auto& [text, found] : cases) {
    ASSERT_EQ(parse(R"({"lib_vers_pairs": [], "lib_hash": [5, ")" + text + R"("]})"), 0);
    EXPECT_EQ(dynconfig_verify_lib_hash(digest), found) << text;
  }
}

TEST_F(Configuration, EachFailedAllocationFailsTheParseAndLeavesItUsable) {
  const std::string text = R"({"lib_vers_pairs": ["a:1", "b:1"], "preload_libs_TAVU": ["p", 1],
      "lib_hash": ["00", "11"], "chip_id": 77, "tcg_codesig": [5, "six", -7, 1.5, 8]})";
  const int results[] = {-1, -1, -1, -1, OMN_ERR_NOMEMORY, OMN_ERR_NOMEMORY, -1, -1, -1, -1};
  const int before = live_blocks;
  for (int failing = 0; const int result : results) {
    allocations_until_failure = failing++;
    EXPECT_EQ(parse(text), result) << failing;
    EXPECT_EQ(dynconfig_ParseOEMConfig(nullptr), result);
    EXPECT_EQ(judge("c:1"), 0);
    EXPECT_FALSE(dynconfig_verify_lib_hash({}));
    EXPECT_EQ(dynconfig_getCodeTCGs(), nullptr);
  }

  ASSERT_EQ(parse(text), 0);
  const uint32_t* tcgs = dynconfig_getCodeTCGs();
  EXPECT_EQ(std::vector(tcgs, tcgs + dynconfig_getCodeTCGsArraySize()), (std::vector{5u, 8u}));
  ASSERT_EQ(dynconfig_getPreload_libs_count(), 2u);
  EXPECT_STREQ(dynconfig_getpreload_libs()[0], "p");
  EXPECT_STREQ(dynconfig_getpreload_libs()[1], "");
  dynconfig_dtor();
  EXPECT_EQ(live_blocks, before);
}

// A module that opens while the loader reads the text must not see half of it.
TEST_F(Configuration, NothingOfItIsSeenBeforeItIsPublished) {
  dynconfig_dtor();
  section_text = R"({"version_enable": 1, "lib_hash": ["00"], "chip_id": 77, "tcg_codesig": [5]})";
  ASSERT_EQ(dynconfig_ParseOEMConfig(nullptr), 0);
  EXPECT_FALSE(library_version_check_enabled());
  EXPECT_EQ(dynconfig_getCodeTCGs(), nullptr);
  EXPECT_EQ(judge("libx.so:1"), 0);

  dynconfig_publish();
  EXPECT_TRUE(library_version_check_enabled());
  EXPECT_EQ(dynconfig_getCodeTCGsArraySize(), 1u);
  // A chip that is not this one is an answer: what was read before it is in force.
  ASSERT_EQ(parse(R"({"version_enable": 1, "chip_id": 78})"), -1);
  EXPECT_TRUE(library_version_check_enabled());
}

// A thread that the PD did not start, a module's own, may still check a module while the PD stops.
// It is held in its copy of a refused version, after it has found the text, while the platform
// library stops; what is freed meanwhile is written over, as a new owner would.
TEST_F(Configuration, ItOutlivesAReaderWhileThePdStops) {
  alone = _pl_oemconfig;
  ASSERT_EQ(pl_lib_init(_pl_oemconfig), 0);
  ASSERT_EQ(__real__ZN5ravix14oemconfig_loadEv(), OMN_SUCCESS);  // the device has none
  ASSERT_EQ(parse(R"({"lib_vers_pairs": ["libfoo:1.2"]})"), 0);

  int result = 0;
  hold_began = 0;
  held = 0;
  {
    const test::KavoThread reader([&] {
      holding = kavo_thread_get_id();
      result = judge("libfoo:1.2");
    });
    while (hold_began.load() == 0) wait_while(hold_began, 0);
    pl_lib_deinit(_pl_oemconfig);
    store_and_wake(held, 1);
  }
  EXPECT_EQ(result, OMN_ERR_LOADFAILED);
  EXPECT_EQ(log_.count("Library version: 1.2, Blacklisted version: 1.2"), 1u)
      << testing::PrintToString(log_.messages());
}

}  // namespace
}  // namespace ravix

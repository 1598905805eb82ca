// The heap's report files and its quarantine, as the author of a careless module meets them.
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <sstream>

#include "pd_test.h"
#include "support/temp_dir.h"
#include "test_modules/careless.h"

namespace ravix::test {
namespace {

using namespace careless;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
namespace fs = std::filesystem;

constexpr uint32_t kPerModule = kModeLeakReport.encode(1);
constexpr uint32_t kWholeProcess = kModeLeakReport.encode(2);
constexpr uint32_t kDepth4 = kModeCallStackDepth.encode(4);
constexpr uint32_t kStackRecordSize = 20;  // at that depth
constexpr uint32_t kHeaderSize = 16;

struct Record {
  uint32_t block;  // as the module knows it
  uint64_t size;
  std::array<uint32_t, 7> callers;
  uint32_t index;
  uint8_t flags;
};

// Read by the offsets of docs/heap-reports.md.
struct Report {
  explicit Report(const std::string& file) {
    const size_t mark = file.find("Blockinfo:\n");
    header = file.substr(0, mark);
    if (mark == file.npos) return;
    const std::string bytes = file.substr(mark + 11);
    EXPECT_EQ(bytes.size() % 50, 0u);
    for (size_t at = 0; at + 50 <= bytes.size(); at += 50) {
      Record& record = records.emplace_back();
      memcpy(&record.block, &bytes[at], 4);
      memcpy(&record.size, &bytes[at + 8], 8);
      memcpy(record.callers.data(), &bytes[at + 16], 28);
      memcpy(&record.index, &bytes[at + 44], 4);
      record.flags = bytes[at + 49];
      record.block += kHeaderSize;
    }
  }

  std::vector<uint32_t> blocks() const {
    std::vector<uint32_t> all;
    for (const Record& record : records) all.push_back(record.block);
    return all;
  }

  // By the header: the object that holds an address, and the offset into it.
  std::pair<std::string, uint32_t> locate(uint32_t address) const {
    std::istringstream lines(header);
    for (std::string line; std::getline(lines, line);) {
      uint32_t start = 0;
      uint32_t end = 0;
      const size_t colon = line.find(" : ");
      sscanf(&line[colon], " : %x:%x", &start, &end);
      if (start <= address && address < end) return {line.substr(0, colon), address - start};
    }
    return {};
  }
  std::string object_at(uint32_t address) const { return locate(address).first; }

  // Looked up as the module's author would.
  std::string function_at(uint32_t address) const {
    std::ostringstream command;
    command << "addr2line -f -e " CARELESS_SYMBOLS " " << std::hex << locate(address).second - 1;
    const std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.str().c_str(), "r"), pclose);
    char name[64] = {};
    return fscanf(output.get(), "%63s", name) == 1 ? name : "";
  }

  std::string header;
  std::vector<Record> records;
};

class HeapReports : public PdTest {
 protected:
  void TearDown() override {
    module_.close();
    PdTest::TearDown();
  }

  // `limits` are the words of the quarantine's attribute.
  void start_with(uint32_t mode, std::array<uint32_t, 6> limits = {}) {
    module_.close();
    module_ = start({.mode = mode,
                     .attributes = {{Attribute::UseAfterFree, limits}},
                     .library_path = {directory_.path(), RAVIX_TEST_MODULES}})
                  .open(kUri);
  }

  // A copy of the module, which the linker takes for another.
  apps::Handle open_copy(const fs::path& name, const std::string& in_uri) {
    directory_.write(name, read_file(RAVIX_TEST_MODULES "/libcareless_skel.so"));
    return pd().open("file:///" + in_uri + "?careless_skel_handle_invoke&_modver=1.0");
  }

  static uint32_t allocate(apps::Handle& module, uint32_t size) {
    uint32_t block = 0;
    EXPECT_EQ(module.call(kAllocate, size, &block), 0);
    return block;
  }
  uint32_t allocate(uint32_t size) { return allocate(module_, size); }
  void release(uint32_t block) { EXPECT_EQ(module_.call(kFree, block), 0); }

  // Takes the report files away.
  std::map<std::string, Report> take_reports() {
    std::map<std::string, Report> reports;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory_.path())) {
      const fs::path& path = entry.path();
      if (path.extension() != ".csv") continue;
      reports.emplace(path.filename(), read_file(path));
      fs::remove(path);
    }
    return reports;
  }

  // The one report that has been written since the last was taken.
  Report take_report(const std::string& name_pattern) {
    const auto reports = take_reports();
    EXPECT_THAT(reports, ElementsAre(testing::Key(testing::MatchesRegex(name_pattern))));
    return reports.empty() ? Report("") : reports.begin()->second;
  }

  TempDir directory_;
  apps::Handle module_;
};

TEST_F(HeapReports, UnloadingAModuleListsExactlyItsLeaksWithTheirCallStacks) {
  start_with(kPerModule | kDepth4);
  apps::Handle other = open_copy("libother.so", "libother.so");
  ASSERT_EQ(module_.call(kCacheObjects), 0);
  const uint32_t small = allocate(10);
  const uint32_t others = allocate(other, 33);
  release(allocate(100));                    // cached
  release(allocate(5000));                   // free
  const uint32_t large = allocate(4 << 20);  // in a section of its own

  module_.close();
  const Report report = take_report("hprt_leak_block_info_[0-9]+_libcareless_skel.so_0.csv");
  EXPECT_THAT(report.header, testing::EndsWith("\nnum_call_stack : 4 \n"));
  EXPECT_THAT(report.header, HasSubstr("\nravix_shell_3 : 400000:"));
  // Each object's range as pointers: eight hexadecimal digits each.
  EXPECT_THAT(report.header,
              testing::ContainsRegex("\\./libcareless_skel\\.so : [0-9A-F]{8}:[0-9A-F]{8} \n"));
  ASSERT_THAT(report.blocks(), ElementsAre(small, large));
  EXPECT_EQ(report.records[0].size, 10 + kStackRecordSize);
  for (const Record& record : report.records) {
    EXPECT_EQ(report.object_at(record.callers[0]), "_rtld_anonymous");
    EXPECT_EQ(report.object_at(record.callers[1]), "./libcareless_skel.so");
    EXPECT_EQ(report.function_at(record.callers[1]), "careless_inner");
    EXPECT_EQ(report.function_at(record.callers[2]), "careless_middle");
    EXPECT_EQ(report.function_at(record.callers[3]), "careless_outer");
    EXPECT_EQ(record.callers[4], 0u);
  }

  other.close();
  EXPECT_THAT(take_report("hprt_leak_block_info_[0-9]+_libother.so_1.csv").blocks(),
              ElementsAre(others));
}

TEST_F(HeapReports, AModuleNamedByItsPathGetsItsOwnLeaksInAFileOfPlainName) {
  start_with(kPerModule);
  allocate(10);
  for (const std::string path : {directory_.path() / "sub/libfar.so", fs::path("./sub/libfar.so"),
                                 fs::path("./sub/../sub/libfar.so")}) {
    apps::Handle far = open_copy("sub/libfar.so", path);
    const uint32_t block = allocate(far, 20);
    far.close();
    const Report report = take_report("hprt_leak_block_info_[0-9]+_libfar.so_[0-2].csv");
    ASSERT_THAT(report.blocks(), ElementsAre(block)) << path;
    EXPECT_EQ(report.object_at(report.records[0].callers[0]), path);
    release(block);
  }
}

TEST_F(HeapReports, MarkersAndTheExitReportListWhatCameAfterThem) {
  start_with(kWholeProcess | kDepth4);
  const uint32_t early = allocate(10);
  open_copy("libother.so", "libother.so").close();
  const Report unload = take_report("hprt_leak_block_info_[0-9]+_app_end_0.csv");
  EXPECT_THAT(unload.header, HasSubstr("./libother.so : "));
  EXPECT_THAT(unload.records, IsEmpty());

  uint32_t marker = 0;
  ASSERT_EQ(module_.call(kOpenMarker, &marker), 0);
  const uint32_t late = allocate(20);
  release(allocate(30));
  ASSERT_EQ(module_.call(kReportMarker, marker), 0);
  EXPECT_THAT(take_report("hprt_leak_block_info_[0-9]+_marker_2.csv").blocks(), ElementsAre(late));

  module_.close();
  stop();
  const Report exit = take_report("hprt_leak_block_info_[0-9]+_app_end.csv");
  EXPECT_THAT(exit.header, HasSubstr("num_call_stack : 4"));
  EXPECT_THAT(exit.blocks(), ElementsAre(early, late));
}

// A report copies the list of loaded objects, which the other thread changes all the while.
TEST_F(HeapReports, AReportListsTheLoadedObjectsWhileAnotherThreadUnloadsThem) {
  constexpr int kRounds = 40;
  start_with(kPerModule);
  open_copy("libother.so", "libother.so").close();
  uint32_t marker = 0;
  ASSERT_EQ(module_.call(kOpenMarker, &marker), 0);
  std::atomic<bool> unloading = true;
  int reports = 0;
  on_threads(2, [&](int thread) {
    if (thread == 0) {
      for (int round = 0; round < kRounds; ++round)
        pd().open("file:///libother.so?careless_skel_handle_invoke&_modver=1.0").close();
      unloading = false;
      return;
    }
    for (; unloading; ++reports) EXPECT_EQ(module_.call(kReportMarker, marker), 0);
  });

  // The marker's report holds a header and the records for each request, one after another.
  std::string marker_report;
  int unload_reports = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory_.path())) {
    const std::string name = entry.path().filename();
    if (name.find("_marker_") != name.npos) marker_report = read_file(entry.path());
    unload_reports += name.find("_libother.so_") != name.npos;
  }
  EXPECT_EQ(unload_reports, kRounds + 1);
  int headers = 0;
  for (size_t at = 0;
       (at = marker_report.find("\nnum_call_stack : 0 \n", at)) != marker_report.npos; ++at)
    ++headers;
  EXPECT_EQ(headers, reports);
}

TEST_F(HeapReports, TheDumpListsEveryBlockOnceAndBelievesNoStrayCallerWord) {
  start_with(kModeUseAfterFree | kDepth4, {0, 0, 512});
  ASSERT_EQ(module_.call(kCacheObjects), 0);
  uint32_t marker = 0;
  ASSERT_EQ(module_.call(kOpenMarker, &marker), 0);
  std::vector<uint32_t> live;
  for (int i = 0; i < 2100; ++i) live.push_back(allocate(8));
  const uint32_t cached[] = {allocate(40), allocate(40)};
  const uint32_t kept = allocate(1000);
  const uint32_t damaged = allocate(12);
  live.push_back(allocate(2000));
  for (const uint32_t block : {cached[0], cached[1], kept}) release(block);
  ASSERT_EQ(module_.call(kResize, live.back(), 12), 0);  // whose tail is kept
  ASSERT_EQ(module_.call(kScribble, damaged + 20), 0);

  ASSERT_EQ(module_.call(kReportMarker, marker), 0);
  EXPECT_EQ(take_report("hprt_leak_block_info_[0-9]+_marker_2.csv").blocks(), live);

  ASSERT_EQ(module_.call(kDumpBlocks), 0);
  const Report dump = take_report("hprt_block_info_[0-9]+_all_blocks_[0-9]+.csv");
  std::map<uint32_t, Record> by_block;
  for (const Record& record : dump.records) {
    ASSERT_EQ(record.index, by_block.size());
    if (record.index > 0) {
      const Record& before = dump.records[record.index - 1];
      ASSERT_EQ(record.block, before.block + (before.size + 15) / 16 * 16 + kHeaderSize);
    }
    by_block[record.block] = record;
  }
  EXPECT_GE(by_block.size(), live.size() + 6);
  EXPECT_EQ(dump.records.back().flags & 0x60, 0x60);  // free, and the section's last
  EXPECT_EQ(by_block[cached[0]].flags & 0xa0, 0x80);
  EXPECT_EQ(dump.function_at(by_block[kept].callers[1]), "careless_inner");
  EXPECT_THAT(by_block[damaged].callers, ElementsAre(damaged + 12, 0, 0, 0, 0, 0, 0));
}

TEST_F(HeapReports, AReportThatIsNotWrittenSaysSo) {
  start_with(0);
  allocate(10);
  open_copy("libother.so", "libother.so").close();
  EXPECT_EQ(module_.call(kReportMarker, 1), 1);  // the exit report, outside its mode
  EXPECT_THAT(take_reports(), IsEmpty());

  ASSERT_EQ(module_.call(kReportMarker, 0), 0);
  const fs::path report = *std::find_if(fs::directory_iterator(directory_.path()), {},
                                        [](fs::path path) { return path.extension() == ".csv"; });
  fs::remove(report);
  fs::create_symlink("/dev/full", report);
  EXPECT_EQ(module_.call(kReportMarker, 0), 1);
}

TEST_F(HeapReports, AWriteAfterFreeEndsThePdWithAReport) {
  const struct {
    const char* found_by;
    std::array<uint32_t, 6> limits;
    uint32_t size;
    uint32_t offset;
  } cases[] = {
      {"the fourth block's verification", {0, 0, 0, 0, 4}, 100, 4},
      {"the release", {0, 0, 0, 4}, 20000, 19999},
      {"the checksum's own word", {0, 0, 0, 0, 4}, 100, 0},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.found_by);
    start_with(kModeUseAfterFree | kDepth4, each.limits);
    const uint32_t blocks[] = {allocate(each.size), allocate(50), allocate(each.size)};
    const uint32_t trigger = allocate(50);
    for (const uint32_t block : blocks) release(block);
    ASSERT_EQ(module_.call(kScribble, blocks[0] + each.offset), 0);
    ASSERT_EQ(module_.call(kScribble, blocks[2] + each.offset), 0);
    (void)module_.call(kFree, trigger);  // the PD may end before it answers

    std::ostringstream line;
    line << "UAF_FATAL : \"Use after free detected!!\"x1: 0x" << std::hex
         << blocks[0] - kHeaderSize;
    ASSERT_TRUE(logs(line.str()));
    EXPECT_THAT(crash_report(), testing::HasSubstr("called kavo_exit()"));
    const Report report = take_report("hprt_uaf_block_info_[0-9]+_app_end.csv");
    ASSERT_THAT(report.blocks(), ElementsAre(blocks[2], blocks[0]));
    EXPECT_EQ(report.records[1].index, 1u);
    EXPECT_EQ(report.records[1].size, each.size + kStackRecordSize);
    EXPECT_EQ(report.object_at(report.records[1].callers[1]), "./libcareless_skel.so");
  }
}

TEST_F(HeapReports, APeriodFindsAWriteThatNoFreeFollows) {
  start_with(kModeUseAfterFree, {0, 0, 0, 0, 0, 1000});
  const uint32_t block = allocate(100);
  release(block);
  (void)module_.call(kScribble, block + 99);
  ASSERT_TRUE(logs("Use after free detected!!"));
  EXPECT_THAT(crash_report(), testing::HasSubstr("called kavo_exit()"));
  EXPECT_THAT(take_report("hprt_uaf_block_info_[0-9]+_app_end.csv").blocks(), ElementsAre(block));
}

TEST_F(HeapReports, CorrectCodeRunsUnderTheQuarantineInBoundedMemory) {
  constexpr int kThreads = 4;
  constexpr uint32_t kRounds = 5000;
  constexpr uint32_t kSize = 500;
  start_with(kModeUseAfterFree);
  std::array<uint32_t, kThreads> peaks{};
  on_threads(kThreads,
             [&](int i) { EXPECT_EQ(module_.call(kChurn, kRounds, kSize, &peaks[i]), 0); });
  const uint32_t peak = *std::max_element(peaks.begin(), peaks.end());
  EXPECT_GE(peak, 255 * kSize);
  EXPECT_LT(peak, 1u << 20);  // of the 10 MB that were freed
  EXPECT_THAT(take_reports(), IsEmpty());
}

}  // namespace
}  // namespace ravix::test

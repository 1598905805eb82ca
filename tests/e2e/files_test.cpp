// Files, from a module's stdio through the file layer to the application's service.
#include <future>
#include <random>

#include "idl/skeleton.h"
#include "interfaces/apps_remotectl.h"
#include "interfaces/apps_std.h"
#include "modules/file_probe.h"
#include "modules/heap_probe.h"
#include "modules/mapper.h"
#include "pd_test.h"
#include "support/temp_dir.h"
#include "test_modules/io.h"
#include "wire/handles.h"

namespace ravix::test {
namespace {

namespace fs = std::filesystem;
using file_probe::Outcome;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;

// Starts a PD whose module search path runs through two temporary directories with the built test
// modules between them. The tests tell from the directory a file turns up in which end of the path
// was used: files that modules create are looked for in first_, and files that must be found by
// searching are mostly put in last_.
class FilesTest : public PdTest {
 protected:
  void SetUp() override { start(options()); }

  // Kept apart from SetUp() so that a test can change a field and start a second PD that still
  // uses the same three directories.
  apps::PdOptions options() const {
    apps::PdOptions options;
    options.library_path = {first_.path(), RAVIX_TEST_MODULES, last_.path()};
    options.device.local_root = local_.path();
    return options;
  }

  // The log's lines from one stream, without their prefix.
  std::vector<std::string> printed(std::string_view stream, uint32_t level, int fd) {
    std::vector<std::string> texts;
    for (const root::LogLine& line : pd().journal().all<root::LogLine>()) {
      if (line.file == stream && line.level == level && line.line == fd)
        texts.push_back(line.text.substr(line.text.find("]: ") + 3));
    }
    return texts;
  }

  // local_ is not on the library path. It is the device's local root, so a file put there can be
  // reached only through the PD's local driver.
  const TempDir first_, last_, local_;
};

// A failure of these gives a line number of io_skel.c.
class ModuleIo : public FilesTest, public testing::WithParamInterface<const char*> {
 protected:
  int run(uint32_t method) { return pd().open(GetParam()).call(method); }
};
// The module's name becomes the suffix of the test's name, so a failure shows which of the two
// builds it came from.
INSTANTIATE_TEST_SUITE_P(Built, ModuleIo, testing::Values("plain_io", "hardened_io"),
                         [](const auto& each) { return each.param; });

TEST_P(ModuleIo, WritesReadsSeeksListsRenamesAndRemoves) {
  // The generator has its default seed, so the content is the same on each run.
  std::string content(200'001, 0);
  std::ranges::generate(content, std::minstd_rand());
  // The source lies at the far end of the search path while the copy is expected in first_, so the
  // read has to search and the write has to create at the front.
  last_.write("source", content);

  ASSERT_EQ(run(kIoCopy), 0);
  // The iterator visits a directory before its contents, so the order is fixed. The exact list
  // also proves that no other file, such as one under a name from before a rename, is left behind.
  const fs::recursive_directory_iterator made(first_.path());
  EXPECT_THAT(std::vector<fs::path>(begin(made), end(made)),
              ElementsAre(first_.path() / "made", first_.path() / "made/copy"));
  // Compared inside EXPECT_TRUE so that a mismatch does not print 200,001 random bytes twice.
  EXPECT_TRUE(read_file(first_.path() / "made/copy") == content);

  ASSERT_EQ(run(kIoEditText), 0);
  EXPECT_EQ(read_file(first_.path() / "text"), "12 007\nend");
  EXPECT_EQ(run(kIoDescriptors), 0);
}

TEST_P(ModuleIo, WhatItPrintsBecomesLogLines) {
  // The PD is stopped before the journal is read, so the lines compared are those of a finished
  // run, including text that ended without a newline.
  ASSERT_EQ(run(kIoPrint), 0);
  stop();
  EXPECT_THAT(printed("stdout", 2, 1),
              ElementsAre("one 100%\n", "two %s\n", "no newline 3", "four\n"));
  EXPECT_THAT(printed("stderr", 3, 2), ElementsAre("five: No such file or directory\n", "Operation",
                                                   testing::_, testing::_, EndsWith("06")));
  // The long message is 609 characters: "Operation", 599 zeros and a 6. The log spreads it over
  // four lines, while the console must hold it in one piece.
  EXPECT_THAT(pd().journal().console(), HasSubstr("Operation" + std::string(599, '0') + "6"));
}

TEST_F(FilesTest, ThreadsShareAStream) {
  const apps::Handle module = pd().open("plain_io");
  // The four calls together write 400 lines. The lines are identical, so their order does not
  // matter, but a lost or torn line changes the file and fails the comparison.
  on_threads(4, [&](int) { EXPECT_EQ(module.call(kIoShareStream), 0); });
  std::string expected;
  for (int i = 0; i < 400; ++i) expected += "line 1\n";
  EXPECT_EQ(read_file(first_.path() / "shared"), expected);
}

TEST_F(FilesTest, TheOemConfigurationAndWhatTheApplicationLacksAreReadLocally) {
  // Once a module has loaded, the PD has looked for its configuration.
  const apps::Handle module = pd().open("plain_io");
  // The same name exists on both sides with different content, so the module can tell which one it
  // was given. only_local has no counterpart at the application, which makes it the case of a
  // fallback.
  local_.write("oemconfig.so", "dsp");
  local_.write("only_local", "dsp");
  first_.write("oemconfig.so", "the application's");
  EXPECT_EQ(module.call(kIoReadLocal), 0);
  EXPECT_EQ(read_file(first_.path() / "oemconfig.so"), "the application's");
}

TEST_F(FilesTest, AModuleCanBindEveryExport) { EXPECT_EQ(pd().open("exports").call(0), 0); }

// An application that notes what it is asked to open, and answers as it is told.
struct ScriptedFiles : apps::Service {
  int invoke(uint32_t sc, apps::Arg* args) override {
    // Notes the request as one string, such as "MY_PATH : lib.so r" for variable, delimiter, name
    // and mode. The handle is stored even when the code is a failure, so the PD must go by the
    // code first.
    const auto open = [this](std::string variable, auto delimiter, auto name, auto mode, auto fd) {
      const std::scoped_lock lock(mutex);
      opened = variable + " " + delimiter + " " + name + " " + mode;
      *fd = handle.load();
      return code.load();
    };
    // Serves reads and writes alike. No bytes are moved: it only claims that `count` were,
    // whatever the length asked for, which lets a test claim 9 bytes for a buffer of 8.
    const auto transfer = [this](int32_t, auto, int32_t* moved, int32_t*) {
      *moved = static_cast<int32_t>(count);
      return code.load();
    };
    // The comma operator stores the size first and then returns the code.
    const auto length = [this](int32_t, int64_t* size) { return *size = count, code.load(); };
    return idl::dispatch(sc, args, on(apps_std::kFopenWithEnv, open),
                         on(apps_std::kFread, transfer), on(apps_std::kFwrite, transfer),
                         on(apps_std::kFlen, length));
  }

  // Empties the note as it hands it over, so an open that does not reach the application reads as
  // "" and not as the request of the case before.
  std::string take_opened() {
    const std::scoped_lock lock(mutex);
    return std::exchange(opened, {});
  }

  // The test's thread sets these between calls while the service reads them as it answers, hence
  // the atomics.
  std::atomic<int> code = 0;
  std::atomic<int32_t> handle = 5;
  std::atomic<int64_t> count = 0;
  std::mutex mutex;  // guards `opened`
  std::string opened;
};

// An application whose file service answers nothing while the PD lives.
struct SilentFiles : apps::Service {
  explicit SilentFiles(const apps::Pd& its_pd) : pd(its_pd) {}

  // `asked` is set before the wait, since the test stops the PD only once it has seen it. The
  // success returned at the end comes when the PD is already gone.
  int invoke(uint32_t, apps::Arg*) override {
    asked = true;
    EXPECT_TRUE(eventually([this] { return !pd.running(); }));
    return OMN_SUCCESS;
  }

  const apps::Pd& pd;
  std::atomic<bool> asked = false;
};

class FileLayer : public FilesTest {
 protected:
  // Two results are kept apart here. The remote call itself must return 0, and what the file layer
  // made of the request comes back in the Outcome, which is passed as the last argument after
  // `values`.
  template <typename... Params>
  Outcome probe(idl::Method<Params...> method, auto... values) {
    Outcome outcome{};
    EXPECT_EQ(pd().open("file_probe").call(method, values..., &outcome), 0);
    return outcome;
  }

  // The local pointer is gone on return, so the reference is good only while the PD's services
  // hold the object. Do not offer another service under the same name and go on using it.
  ScriptedFiles& script() {
    const auto files = std::make_shared<ScriptedFiles>();
    pd().services().offer(apps_std::kName, files);
    return *files;
  }
};

TEST_F(FileLayer, AnOpenAsksTheApplicationAndThenTheLocalDriver) {
  // Gives the local driver an "x" to find in the rows where the application answers 2.
  local_.write("x", "");
  // `asked` is the request the application must see, "" if it must see none. Of the failures
  // tried, only 2 sends the open on to the local driver; 13 and OMN_ERR_EXITING go straight to the
  // caller. In the longer address both & and ? separate parameters, "env" without a value and
  // "x=env" are passed over, and "environment=A=B" yields the variable "A=B", cut at its first
  // equals sign. Without parameters the variable is ZINT_LIBRARY_PATH and the delimiter a
  // semicolon.
  const struct {
    const char* path;
    int flags;
    int answer;
    const char* asked;
    Outcome outcome;
  } kCases[] = {
      {"x", 0x402, 0, "ZINT_LIBRARY_PATH ; x a+", {5, 0}},
      {"x", 0x8041, 0, "ZINT_LIBRARY_PATH ; x wb", {5, 0}},
      {"x", 0x8202, 0, "ZINT_LIBRARY_PATH ; x wb+", {5, 0}},
      {"x", 0x40, 0, "ZINT_LIBRARY_PATH ; x r", {5, 0}},
      {"file://lib.so?env=MY_PATH&delim=:", 0, 0, "MY_PATH : lib.so r", {5, 0}},
      {"file:///a&&env&x=env?environment=A=B", 0, 0, "A=B ; /a r", {5, 0}},
      {"file://?&", 0, 0, "", {-1, OMN_ERR_BADPATH}},
      {"x", 0, 13, "ZINT_LIBRARY_PATH ; x r", {-1, 13}},
      {"x", 0, OMN_ERR_EXITING, "ZINT_LIBRARY_PATH ; x r", {-1, OMN_ERR_EXITING}},
      {"x", 0x8000, 2, "ZINT_LIBRARY_PATH ; x rb", {0x403, 0}},
      {"x", 2, 2, "ZINT_LIBRARY_PATH ; x r+", {-1, 13}},
      {"oemconfig.so", 0x41, 0, "", {-1, 13}},
  };
  ScriptedFiles& application = script();
  for (const auto& each : kCases) {
    SCOPED_TRACE(&each - kCases);
    application.code = each.answer;
    EXPECT_EQ(probe(file_probe::kOpen, each.path, each.flags), each.outcome);
    EXPECT_EQ(application.take_opened(), each.asked);
  }
}

TEST_F(FileLayer, AnExitEndsAnOpenThatTheApplicationNeverAnswers) {
  const auto files = std::make_shared<SilentFiles>(pd());
  pd().services().offer(apps_std::kName, files);
  auto opening = std::async(std::launch::async, [&] { return probe(file_probe::kOpen, "x", 0); });
  // Without this wait the stop could overtake the request, and the test would no longer cover an
  // open that is already waiting for its answer.
  ASSERT_TRUE(eventually([&] { return files->asked.load(); }));

  stop();
  EXPECT_EQ(opening.get(), (Outcome{-1, OMN_ERR_EXITING}));
}

TEST_F(FileLayer, AnOpenRefusesAHandleThatNamesOneOfThePdsOwnDescriptors) {
  local_.write("local", "the PD's own");
  ScriptedFiles& application = script();
  // ENOENT sends the open on to the local driver, which yields a real local descriptor to offer
  // back as the application's handle below.
  application.code = ENOENT;
  const Outcome local = probe(file_probe::kOpen, "local", 0);
  ASSERT_EQ(local.result, 0x403);

  // A local file's, a standard stream's, or one that reads as a failure.
  application.code = 0;
  for (const int32_t handle : {local.result, 0x7ff, 0, 1, 2, -1, -5, INT32_MIN}) {
    SCOPED_TRACE(handle);
    application.handle = handle;
    EXPECT_EQ(probe(file_probe::kOpen, "x", 0), (Outcome{-1, OMN_ERR_BADFD}));
  }
  // The counterpart to the refusals: 0x3ff passes unchanged, while 0x403 and 0x7ff were refused
  // although the application reported success.
  application.handle = 0x3ff;
  EXPECT_EQ(probe(file_probe::kOpen, "x", 0), (Outcome{0x3ff, 0}));
}

TEST_F(FileLayer, WrongArgumentsAndWrongCountsAreErrors) {
  std::array<char, 8> storage{};
  const std::span<char> buffer = storage;
  // A successful transfer results in the bytes not moved: with a length of 8 and a count of 3 the
  // outcome is 8 - 3 = 5, which only happens to equal the descriptor. A count of 9 or -1 cannot be
  // true for 8 bytes and becomes an error, and a failure code wins even over a full count of 8.
  const struct {
    std::span<char> buffer;
    int32_t length;
    int64_t count;
    int answer;
    Outcome outcome;
  } kCases[] = {
      {buffer, 8, 3, 0, {5, 0}},
      {buffer, 8, 9, 0, {-1, OMN_ERR_BADSIZE}},
      {buffer, 8, -1, 0, {-1, OMN_ERR_BADSIZE}},
      {buffer, 8, 8, ENOSPC, {-1, ENOSPC}},
      {buffer, -1, 0, 0, {-1, OMN_ERR_BADSIZE}},
      {{}, 8, 0, 0, {-1, OMN_ERR_BADPTR}},
  };
  ScriptedFiles& application = script();
  for (const auto& each : kCases) {
    SCOPED_TRACE(&each - kCases);
    application.count = each.count;
    application.code = each.answer;
    EXPECT_EQ(probe(file_probe::kRead, 5, each.buffer, each.length), each.outcome);
    EXPECT_EQ(probe(file_probe::kWrite, 5, each.buffer, each.length), each.outcome);
  }
  EXPECT_EQ(probe(file_probe::kWrite, 1, buffer, -1), (Outcome{-1, OMN_ERR_BADSIZE}));

  // The low 32 bits of 1 << 32 are 0, so a cut length would pass for an empty file. INT32_MAX
  // itself is already refused.
  for (const int64_t length : {int64_t{INT32_MAX}, int64_t{1} << 32, int64_t{-2}}) {
    application.count = length;
    EXPECT_EQ(probe(file_probe::kLength, 5), (Outcome{-1, OMN_ERR_FILETOOBIG}));
  }
}

// The standard library's sizes are 32 bits: a larger file is refused by name and by descriptor
// alike, never cut to its low bits.
TEST_F(FileLayer, AFileBeyondThirtyTwoBitsIsRefusedByNameAsByDescriptor) {
  // The last row is the telling one: the low 32 bits of 2^32 + 16 are 16, so a cut size would look
  // just like the first row. The largest size accepted is INT32_MAX - 1, both by name and by
  // descriptor.
  const struct {
    uint64_t size;
    Outcome stat;
    uint32_t size_seen;
    Outcome length;
  } kCases[] = {
      {16, {0, 0}, 16, {16, 0}},
      {INT32_MAX - 1, {0, 0}, INT32_MAX - 1, {INT32_MAX - 1, 0}},
      // Beyond 2 GiB a size still fits an unsigned word, but not the library's signed one.
      {uint64_t{1} << 31, {-1, OMN_ERR_FILETOOBIG}, 0, {-1, OMN_ERR_FILETOOBIG}},
      {UINT32_MAX, {-1, OMN_ERR_FILETOOBIG}, 0, {-1, OMN_ERR_FILETOOBIG}},
      {uint64_t{1} << 32, {-1, OMN_ERR_FILETOOBIG}, 0, {-1, OMN_ERR_FILETOOBIG}},
      {(uint64_t{1} << 32) + 16, {-1, OMN_ERR_FILETOOBIG}, 0, {-1, OMN_ERR_FILETOOBIG}},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.size);
    // Only the size is set and no content is written, so a file system with sparse files needs
    // next to no space for 4 GiB.
    fs::resize_file(first_.write("sparse", ""), each.size);

    // Starts at a value that no row expects, so the 0 of a refused file proves that the call has
    // set it.
    uint32_t size_seen = UINT32_MAX;
    Outcome outcome{};
    ASSERT_EQ(pd().open("file_probe").call(file_probe::kStat, "sparse", &outcome, &size_seen), 0);
    EXPECT_EQ(outcome, each.stat);
    EXPECT_EQ(size_seen, each.size_seen);

    const Outcome opened = probe(file_probe::kOpen, "sparse", 0);
    // The open succeeds at any of these sizes; it is the length that is refused. More than 2 rules
    // out both a failure and the standard streams.
    ASSERT_GT(opened.result, 2);
    EXPECT_EQ(probe(file_probe::kLength, opened.result), each.length);
  }
}

TEST_F(FileLayer, AStandardStreamTakesOneLineAndNeverAsAFormat) {
  // The text is 3 + 297 = 300 characters. One write takes 255 of them and reports the 300 - 255 =
  // 45 left over. In the log the percent signs have become spaces, while the console shows the
  // first 255 characters unchanged.
  const std::string crowded = "a%s" + std::string(297, '%');
  EXPECT_EQ(probe(file_probe::kWrite, 1, std::span(crowded), 300).result, 45);
  stop();
  EXPECT_THAT(printed("stdout", 2, 1), ElementsAre(testing::MatchesRegex("a s +")));
  EXPECT_THAT(pd().journal().console(), HasSubstr(crowded.substr(0, 255)));
}

TEST_F(FileLayer, ASystemProcessIsRefusedWhereOthersGetTheApplicationsCode) {
  const std::span<const char> text = "x";
  // Remove gives the code as its result, where the write below is judged by its error.
  EXPECT_EQ(probe(file_probe::kRemove, "absent").result, ENOENT);
  EXPECT_EQ(probe(file_probe::kWrite, 0x403, text, 1).error, EBADF);

  apps::PdOptions system = options();
  system.mode = kModeSystemProcess;
  // Replaces the PD that SetUp() started, so the probes below run in the system process. The calls
  // are the same as above, and only the mode accounts for the different codes.
  start(system);
  EXPECT_EQ(probe(file_probe::kRemove, "absent").error, EACCES);
  EXPECT_EQ(probe(file_probe::kWrite, 0x403, text, 1).error, EACCES);
}

// An application whose directories open, but never close.
struct StuckDirectories : apps::Service {
  // Hands out the same directory, 7, for any name, and answers only these two methods.
  int invoke(uint32_t sc, apps::Arg* args) override {
    return idl::dispatch(sc, args,
                         on(apps_std::kOpendir,
                            [](auto, apps_std_dir* directory) {
                              *directory = {7};
                              return OMN_SUCCESS;
                            }),
                         on(apps_std::kClosedir, [](apps_std_dir) { return EIO; }));
  }
};

// The file layer allocates from the general heap, whose first 512 KiB cannot hold 30,000 records of
// a directory: the PD would borrow from the application to grow it.
TEST_F(FileLayer, ADirectoryIsClosedForTheModuleWhateverTheApplicationAnswers) {
  const apps::Handle module = pd().open("plain_io");
  const apps::Handle heap = pd().open(heap_probe::kName);
  const auto user_heap_used = [&] {
    ZAL_mem_stats stats{};
    EXPECT_EQ(heap.call(heap_probe::kStats, &stats), 0);
    return stats.bytes_used;
  };
  // Offered after both modules are open, because from here on the application serves nothing but
  // the opening and closing of directories.
  pd().services().offer(apps_std::kName, std::make_shared<StuckDirectories>());
  ASSERT_EQ(module.call(kIoOpenAndCloseDirectories), 0);  // what the first calls keep for good

  // Measured after the first call, so what that one keeps is part of the baseline and 30 further
  // rounds must add nothing to it.
  const uint64_t used = user_heap_used();
  const uint64_t lent = pd().lent_bytes();
  for (int round = 0; round < 30; ++round) ASSERT_EQ(module.call(kIoOpenAndCloseDirectories), 0);
  EXPECT_EQ(user_heap_used(), used);
  EXPECT_LE(pd().lent_bytes(), lent);  // the collectors may give back what was borrowed before
}

// An application that answers one method of its files with a failure or with random outputs,
// having done what was asked or not, and passes the others on. It notes which methods are called.
struct HostileFiles : apps::Service {
  enum Answer { kFails, kFailsHavingDoneIt, kRandom, kRandomHavingDoneIt };

  explicit HostileFiles(std::shared_ptr<apps::Service> files) : real(std::move(files)) {}

  // A method that is not the chosen one is passed on, and only those opens and closes are counted
  // in `streams`. With `method` at its initial UINT32_MAX no number matches, so the service is
  // transparent and merely notes what is called.
  int invoke(uint32_t sc, apps::Arg* args) override {
    const uint32_t number = idl::method_number(sc, args);
    if (number < called.size()) called[number] = true;
    if (number != method && method != kEveryMethod) {
      const int result = real->invoke(sc, args);
      if (result == OMN_SUCCESS &&
          (number == apps_std::kFopen.number || number == apps_std::kFopenWithEnv.number))
        ++streams;
      if (result == OMN_SUCCESS && number == apps_std::kFclose.number) --streams;
      return result;
    }
    // `held` goes up before the wait, so a test that sees it knows an answer is on its way to
    // being held. If release() gets in between, wait(true) finds the value changed and returns at
    // once.
    if (hold) {
      ++held;
      hold.wait(true);
    }
    int result = answer == kFails || answer == kRandom ? code.load() : real->invoke(sc, args);
    if (answer == kRandom || answer == kRandomHavingDoneIt) {
      // Output buffers follow the input buffers in `args`. With two inputs and one output only
      // args[2] is filled, and the inputs stay as the PD sent them.
      const uint32_t inputs = REMOTE_SCALARS_INBUFS(sc);
      for (uint32_t index = inputs; index < inputs + REMOTE_SCALARS_OUTBUFS(sc); ++index)
        std::ranges::generate(idl::buffer_of(args[index]), [&] { return std::byte(random()); });
      // The random bytes are presented as a success, so the PD cannot discard them on the strength
      // of the code.
      result = OMN_SUCCESS;
    }
    return result;
  }

  // Lets a held answer go.
  void release() {
    // The value must change before the notification: a thread woken while `hold` is still true
    // would go back to sleep.
    hold = false;
    hold.notify_all();
  }

  // Differs from the initial UINT32_MAX, which selects no method at all.
  static constexpr uint32_t kEveryMethod = UINT32_MAX - 1;
  const std::shared_ptr<apps::Service> real;
  std::array<std::atomic<bool>, 64> called{};
  std::atomic<bool> hold = false;  // the answer waits for release()
  std::atomic<int> held = 0;       // answers that have waited
  std::atomic<int> streams = 0;    // opened and not closed, of those passed on
  std::atomic<uint32_t> method = UINT32_MAX;
  std::atomic<Answer> answer = kFails;
  std::atomic<int> code = EIO;
  std::minstd_rand random;  // used on the listener thread only
};

class HostileFileService : public FileLayer {
 protected:
  // The modules are opened while the real service is still in place, so `called` records what the
  // module's calls reach and not what loading needed. The empty offer takes the real service out
  // and returns it, to be wrapped and offered again.
  void SetUp() override {
    FileLayer::SetUp();
    module_ = pd().open("plain_io");
    heap_ = pd().open(heap_probe::kName);
    files_ = std::make_shared<HostileFiles>(pd().services().offer(apps_std::kName, {}));
    pd().services().offer(apps_std::kName, files_);
  }

  // The bytes used in the user heap and in the general heap.
  std::pair<uint64_t, uint32_t> heaps_used() {
    ZAL_mem_stats stats{};
    uint32_t general = 0;
    EXPECT_EQ(heap_.call(heap_probe::kStats, &stats), 0);
    EXPECT_EQ(heap_.call(heap_probe::kGeneralUsed, &general), 0);
    return {stats.bytes_used, general};
  }

  // Makes the file calls once, for what the first calls keep for good, and then again on `threads`
  // threads, after which the PD must hold what it held before.
  void expect_nothing_kept(int threads = 1) {
    // The baseline is taken after this call, with the same answers in force, so it includes
    // whatever a first failure of this kind allocates once.
    ASSERT_EQ(module_.call(kIoEveryFileCall), 0);
    const auto used = heaps_used();
    const uint64_t lent = pd().lent_bytes();
    on_threads(threads, [&](int) { EXPECT_EQ(module_.call(kIoEveryFileCall), 0); });
    EXPECT_EQ(heaps_used(), used);
    EXPECT_LE(pd().lent_bytes(), lent);  // the collectors may give back what was borrowed before
  }

  apps::Handle module_, heap_;
  std::shared_ptr<HostileFiles> files_;
};

// Whatever one method of the file service answers, once a module's file call has returned the PD
// keeps nothing for it, not even for a failed close of a directory.
TEST_F(HostileFileService, FileCallsKeepNothingWhateverOneMethodAnswers) {
  ASSERT_EQ(module_.call(kIoEveryFileCall), 0);  // which methods the calls reach
  const struct {
    HostileFiles::Answer answer;
    int code;
  } kAnswers[] = {
      {HostileFiles::kFails, EIO},
      {HostileFiles::kFails, -1},
      {HostileFiles::kFails, INT32_MIN},
      {HostileFiles::kFails, OMN_ERR_EXITING},
      {HostileFiles::kFailsHavingDoneIt, ENOSPC},
      {HostileFiles::kRandom, 0},
      {HostileFiles::kRandomHavingDoneIt, 0},
  };
  for (uint32_t method = 0; method < files_->called.size(); ++method) {
    // A method that the module's calls do not reach would only repeat the run without
    // interference.
    if (!files_->called[method]) continue;
    for (const auto& each : kAnswers) {
      SCOPED_TRACE(testing::Message() << "method " << method << ", answer " << &each - kAnswers);
      // Set while no file call is running, so the three fields need not change together.
      files_->method = method;
      files_->answer = each.answer;
      files_->code = each.code;
      expect_nothing_kept();
    }
  }
}

TEST_F(HostileFileService, FileCallsOnManyThreadsKeepNothingWhenEveryAnswerIsRandom) {
  // Nothing is passed on to the real service in this mode. Since any handle, count or size may be
  // nonsense, the opens and closes the PD sees need not match.
  files_->method = HostileFiles::kEveryMethod;
  files_->answer = HostileFiles::kRandom;
  expect_nothing_kept(4);
}

// A reopen that fails has closed the stream, as callers of the C library expect: neither its
// records in the PD nor the application's file stay, though a module that checked the reopen cannot
// close it.
TEST_F(HostileFileService, FileCallsLeaveNoFileOpen) {
  ASSERT_EQ(module_.call(kIoEveryFileCall), 0);
  EXPECT_EQ(files_->streams, 0);
}

// A failed close that comes late, and one that comes only as the PD is told to exit.
TEST_F(HostileFileService, AFailedCloseAnsweredLateOrAtTheExitKeepsNothing) {
  // `answer` and `code` keep their initial values, so the close of a directory fails with EIO
  // without reaching the real service. Only the chosen method is held; the others are answered at
  // once.
  files_->method = apps_std::kClosedir.number;
  ASSERT_EQ(module_.call(kIoEveryFileCall), 0);
  const auto used = heaps_used();
  files_->hold = true;
  auto late = std::async(std::launch::async, [&] { return module_.call(kIoEveryFileCall); });
  ASSERT_TRUE(eventually([&] { return files_->held > 0; }));
  files_->release();
  EXPECT_EQ(late.get(), 0);
  EXPECT_EQ(heaps_used(), used);

  // Lets the held answer go from within the stop. Nothing else calls release() in this half, so
  // without it the service would stay in its wait.
  struct Releaser : apps::Companion {
    explicit Releaser(HostileFiles& held) : files(held) {}
    void stopping() override { files.release(); }
    HostileFiles& files;
  };
  pd().attach(std::make_unique<Releaser>(*files_));
  files_->hold = true;
  auto at_exit = std::async(std::launch::async, [&] { return module_.call(kIoEveryFileCall); });
  // `held` is not reset: the first half left it at 1 at least, so the second half waits for it to
  // go beyond that.
  ASSERT_TRUE(eventually([&] { return files_->held > 1; }));
  stop();
  // How far the call gets before the PD is gone depends on timing, so either a normal end or one
  // of two exit codes will do.
  EXPECT_THAT(at_exit.get(), testing::AnyOf(0, OMN_ERR_EXITING, OMN_ERR_NOPROCESS));
}

// The methods that nothing in the shell calls.
class FileService : public FilesTest {
 protected:
  template <typename... Params>
  int call(uint32_t handle, idl::Method<Params...> method, std::type_identity_t<Params>... values) {
    int result = 0;
    const int thrown = error_of([&] {
      const auto send = std::bind_front(&apps::Services::invoke, &pd().services(), handle);
      result = idl::call<apps::Arg>(send, method, values...);
    });
    return thrown ? thrown : result;
  }

  void SetUp() override {
    FilesTest::SetUp();
    int32_t error = 0;
    // Gets the file service's handle by name through the remotectl interface; the tests below pass
    // it as std_.
    ASSERT_EQ(call(kAppsRemotectlHandle, apps_remotectl::kOpen, "apps_std", &std_, {}, &error), 0);
  }

  uint32_t std_ = 0;
};

TEST_F(FileService, AStreamHasLinesPositionsAndIndicators) {
  using namespace apps_std;
  last_.write("lines", "one\ntwo three");
  int32_t file = 0, word = 0;
  std::array<uint8_t, 8> line{}, position{};
  // Reads at most 7 characters and a terminator into the 8 bytes, and adds "$" if the end of the
  // file was met. "two three" therefore comes in two parts, "two thr" and "ee$".
  const auto next_line = [&] {
    EXPECT_EQ(call(std_, kFgets, file, line, &word), 0);
    return reinterpret_cast<const char*>(line.data()) + std::string(word ? "$" : "");
  };
  // Returns what the method stored in `word`, not its code. It also serves below to fetch the
  // descriptor that kFdopenDecrypt yields.
  const auto indicator = [&](auto method) { return call(std_, method, file, &word), word; };

  // "lines" exists only in last_, so an exclusive create has to notice a file at the far end of
  // the search path too.
  for (const char* exclusive : {"wx", "wxb"})
    EXPECT_EQ(call(std_, kFopen, "lines", exclusive, &file), EEXIST) << exclusive;
  ASSERT_EQ(call(std_, kFopen, "lines", "r", &file), 0);
  EXPECT_EQ(next_line(), "one\n");
  EXPECT_EQ(call(std_, kFgetpos, file, position, &word), 0);
  EXPECT_EQ(next_line(), "two thr");
  EXPECT_EQ(next_line(), "ee$");
  EXPECT_TRUE(indicator(kFeof));
  // Going back to the position saved after "one\n" also clears the end-of-file indicator, and the
  // same line is read again.
  EXPECT_EQ(call(std_, kFsetpos, file, position), 0);
  EXPECT_FALSE(indicator(kFeof));
  EXPECT_EQ(next_line(), "two thr");

  // The stream was opened for reading, so the write fails and leaves the error indicator set until
  // the rewind clears it.
  EXPECT_EQ(call(std_, kFwrite, file, line, &word, &word), EBADF);
  EXPECT_TRUE(indicator(kFerror));
  EXPECT_EQ(call(std_, kRewind, file), 0);
  EXPECT_FALSE(indicator(kFerror));

  const int32_t original = file;
  file = indicator(kFdopenDecrypt);
  EXPECT_EQ(call(std_, kFreopen, original, "new", "w", &word), 0);
  // Must come before next_line(), which overwrites `word` and with it the reopened stream's
  // handle.
  EXPECT_EQ(call(std_, kFsync, word), 0);
  EXPECT_TRUE(fs::exists(first_.path() / "new"));
  // The second stream outlives the reopening of the original and still reads "lines" from its
  // start, where the rewind had left it.
  EXPECT_EQ(next_line(), "one\n");
  EXPECT_EQ(call(std_, kFclose, file), 0);
  EXPECT_EQ(call(std_, kFflush, file), EBADF);
}

TEST_F(FileService, APdSearchesAndChangesItsOwnEnvironment) {
  using namespace apps_std;
  // Has an empty entry between the two colons and a directory that does not exist, so the search
  // must get past both to find the file in last_.
  const std::string path = "/nowhere::" + last_.path().string();
  last_.write("found", "");
  int32_t word = 0;
  uint8_t exists = 0;
  EXPECT_EQ(call(std_, kSetenv, "RAVIX_TEST_PATH", path.c_str(), 0), 0);
  // The last argument, 0, keeps a value that is already set: the call succeeds but changes
  // nothing. The getenv() below shows that the test's own process is not affected either.
  EXPECT_EQ(call(std_, kSetenv, "RAVIX_TEST_PATH", "ignored", 0), 0);
  EXPECT_EQ(getenv("RAVIX_TEST_PATH"), nullptr);
  EXPECT_EQ(call(std_, kFopenWithEnv, "RAVIX_TEST_PATH", ":", "found", "r", &word), 0);

  std::array<char, 5> text{};
  EXPECT_EQ(call(std_, kGetenv, "RAVIX_TEST_PATH", text, &word), 0);
  EXPECT_STREQ(text.data(), "/now");
  // The text is cut to four characters and a terminator, yet the length reported is that of the
  // whole value with its terminator, so a caller can tell what size it needs.
  EXPECT_EQ(word, std::ssize(path) + 1);

  const std::array<std::span<char>, 1> paths{text};
  int16_t longest = 0;
  EXPECT_EQ(call(std_, kGetSearchPathsWithEnv, "RAVIX_TEST_PATH", ":", paths, &word, &longest), 0);
  // Two paths are counted, not three: the empty entry is left out, and the one buffer passed does
  // not limit the count. The longest length includes a terminator.
  EXPECT_EQ(word, 2);
  EXPECT_EQ(longest, std::ssize(last_.path().native()) + 1);

  EXPECT_EQ(call(std_, kFileExists, "found", &exists), 0);
  EXPECT_TRUE(exists);
  // Names without a variable are searched for along ZINT_LIBRARY_PATH, so once it is unset the
  // same file is no longer found.
  EXPECT_EQ(call(std_, kUnsetenv, "ZINT_LIBRARY_PATH"), 0);
  EXPECT_EQ(call(std_, kFileExists, "found", &exists), 0);
  EXPECT_FALSE(exists);
}

TEST_F(FileService, AFileIsSharedOnlyForReadingAndUntilItIsClosed) {
  using namespace apps_std;
  first_.write("image", "12345");
  int32_t fd = 0, length = 0;
  EXPECT_EQ(call(std_, kFopenFd, "absent", "r", &fd, &length), ENOENT);
  EXPECT_EQ(call(std_, kFopenFd, "image", "w", &fd, &length), EINVAL);
  ASSERT_EQ(call(std_, kFopenFd, "image", "r", &fd, &length), 0);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(call(std_, kFcloseFd, fd), 0);
  EXPECT_EQ(call(std_, kFcloseFd, fd), EBADF);
}

// What the PD wrote to its copy is gone at the next share, as is what the file no longer holds.
TEST_F(FileService, EachShareHoldsTheFileAsItIsThen) {
  using namespace apps_std;
  const apps::Handle mapper = pd().open(mapper::kName);
  constexpr uint32_t kBeyondTheFile = 8;
  // Shares the file, maps it, and swaps `overwrite` into its first word and into the word at
  // offset 8, returning what was there before. The exchanges must lie between kGet and kPut, while
  // the address is mapped.
  const auto share = [&](std::string_view content, uint32_t overwrite) {
    first_.write("image", std::string(content));
    int32_t fd = 0, length = 0;
    EXPECT_EQ(call(std_, kFopenFd, "image", "r", &fd, &length), 0);
    EXPECT_EQ(length, std::ssize(content));
    uint32_t address = 0, first = 0, beyond = 0;
    uint64_t physical = 0;
    EXPECT_EQ(mapper.call(mapper::kGet, fd, &address, &physical), 0);
    EXPECT_EQ(mapper.call(mapper::kExchange, address, overwrite, &first), 0);
    EXPECT_EQ(mapper.call(mapper::kExchange, address + kBeyondTheFile, overwrite, &beyond), 0);
    EXPECT_EQ(mapper.call(mapper::kPut, fd), 0);
    EXPECT_EQ(call(std_, kFcloseFd, fd), 0);
    return std::pair(std::string(reinterpret_cast<const char*>(&first), sizeof first), beyond);
  };

  // Eight bytes of content end just where the second word begins, so that word must read 0. The
  // repeat with the same content would show 0x5a5a5a5a if the first round's writes had survived.
  EXPECT_EQ(share("ABCDxxxx", 0x5a5a5a5a), std::pair(std::string("ABCD"), 0u));
  EXPECT_EQ(share("ABCDxxxx", 0x5a5a5a5a), std::pair(std::string("ABCD"), 0u));
  EXPECT_EQ(share("EFGHxxxx", 0x5a5a5a5a), std::pair(std::string("EFGH"), 0u));
  // With twelve bytes the word at offset 8 belongs to the file and holds "yyyy", four times 0x79.
  EXPECT_EQ(share("IJKLxxxxyyyy", 0), std::pair(std::string("IJKL"), 0x79797979u));
  EXPECT_EQ(share("IJKLxxxx", 0), std::pair(std::string("IJKL"), 0u));
}

}  // namespace
}  // namespace ravix::test

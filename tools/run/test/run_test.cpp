// ravix-run as its user meets it: a command line, files, messages and an exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace ravix::test {
namespace {

using testing::HasSubstr;

class RunTest : public testing::Test {
 protected:
  // Runs in a folder of its own, and returns the exit status.
  int run(const std::string& arguments) {
    const std::string command = "cd '" + folder_.path().string() +
                                "' && '" RAVIX_RUN "' --library-path '" MODULES "' " + arguments +
                                " >stdout 2>stderr";
    return WEXITSTATUS(std::system(command.c_str()));
  }

  void write(const char* name, std::string_view text) { folder_.write(name, text); }
  std::string read(const char* name) { return read_file(folder_.path() / name); }

 private:
  TempDir folder_;
};

TEST_F(RunTest, PassesFilesInOrderAndShowsOnlyTheModulesLines) {
  write("a", "abc");
  write("empty", "");
  write("b", "defg");
  EXPECT_EQ(run("--in a run_sample 0 --out 2:x --in empty --in b --out 5:y:z"), 0);
  EXPECT_EQ(read("x"), "ab");
  EXPECT_EQ(read("y:z"), "cdefg");
  EXPECT_EQ(read("stdout"), "");
  EXPECT_EQ(read("stderr"), "poured 3 inputs\nand printed\n");
}

TEST_F(RunTest, TheOptionsReachThePd) {
  write("device.json", R"({"process_id": 42})");
  EXPECT_EQ(run("--verbose --device device.json --mode 0x400 run_sample 0"), 0);
  EXPECT_THAT(read("stderr"), HasSubstr(":2a:  ZINT:"));
  EXPECT_THAT(read("stderr"), HasSubstr("main thread"));
}

TEST_F(RunTest, AFailureExitsWithOneAndSaysWhy) {
  write("kept", "as it was");
  write("broken.json", R"({"chip": 1})");
  const std::pair<const char*, const char*> cases[] = {
      {"run_sample 1 --out 4:kept", "method 1 of run_sample failed: 0x8000040e (OMN_ERR_BADPARM"},
      {"absent 0", "could not be loaded)\ncannot open the file ./libabsent_skel.so"},
      {"absent 0", "Error: dlopen_ex failed"},
      {"run_sample 0 --out 1:nowhere/x", "cannot write nowhere/x: No such file"},
      {"--device broken.json run_sample 0", "broken.json"},
  };
  for (const auto& [arguments, text] : cases) {
    EXPECT_EQ(run(arguments), 1) << arguments;
    EXPECT_THAT(read("stderr"), HasSubstr(text));
  }
  EXPECT_EQ(read("kept"), "as it was");
}

TEST_F(RunTest, ACrashPrintsItsReportAndExitsWithOne) {
  EXPECT_EQ(run("run_sample 2"), 1);
  std::string trace = "\nCall trace : \n";
  for (const std::string function : {"inner", "middle", "outer", "run_sample_skel_invoke"})
    trace += "[^\n]* " + function + "\\+0x[^\n]*librun_sample_skel.so\\) \n";
  EXPECT_THAT(read("stderr"), testing::ContainsRegex(trace));
  EXPECT_THAT(read("stderr"), HasSubstr("due to TLBMISS RW occurrence\n"));
  EXPECT_THAT(read("stderr"), HasSubstr("ravix-run: the PD "));
}

TEST_F(RunTest, BadUsageExitsWithTwo) {
  for (const char* arguments :
       {"run_sample", "run_sample 32", "run_sample first", "run_sample 0 --in absent",
        "run_sample 0 --out x", "run_sample 0 --out 4:", "run_sample 0 --out -1:x",
        "run_sample 0 --mode fast", "run_sample 0 $(printf ' --out 1:x%.0s' $(seq 256))"}) {
    EXPECT_EQ(run(arguments), 2) << arguments;
    EXPECT_THAT(read("stderr"), HasSubstr("--help")) << arguments;
  }
  EXPECT_EQ(run("--help"), 0);
  EXPECT_THAT(read("stdout"), HasSubstr("--out SIZE:FILE"));
}

}  // namespace
}  // namespace ravix::test

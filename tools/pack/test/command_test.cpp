// ravix-pack as its user meets it: a command line, files, messages and an exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace ravix::test {
namespace {

using testing::HasSubstr;

class PackCommand : public testing::Test {
 protected:
  // Runs in a folder of its own, and returns the exit status.
  int run(const std::string& arguments) {
    const std::string command = "cd '" + folder_.path().string() + "' && '" RAVIX_PACK "' " +
                                arguments + " >stdout 2>stderr";
    return WEXITSTATUS(std::system(command.c_str()));
  }

  void write(const char* name, std::string_view text) { folder_.write(name, text); }
  std::string read(const char* name) { return read_file(folder_.path() / name); }
  bool exists(const char* name) { return std::filesystem::exists(folder_.path() / name); }

 private:
  TempDir folder_;
};

TEST_F(PackCommand, SignsWithTheDevelopmentChainByDefault) {
  EXPECT_EQ(run("'" SAMPLE "' -o libsample.so"), 0) << read("stderr");
  EXPECT_EQ(read("libsample.so").substr(0, 5), "\177ELF\1");
  EXPECT_EQ(read("stdout"), "");
  EXPECT_EQ(read("stderr"), "");
}

TEST_F(PackCommand, UnsignedItPrintsTheStaticHashesAndWarnsOfConstructors) {
  EXPECT_EQ(run("--unsigned '" PLAIN "' -o libplain.so"), 0) << read("stderr");
  EXPECT_TRUE(exists("libplain.so"));
  EXPECT_THAT(read("stdout"), testing::MatchesRegex("\\{\n  \"properties\": \\{\n"
                                                    "    \"/statichashes/libplain.so\": \\{\n"
                                                    "      \"num_segments\": [0-9]+,\n"
                                                    "      \"hash\": \\{\"hex\": \"[0-9a-f]+\"\\}\n"
                                                    "    \\}\n  \\}\n\\}\n"));
  EXPECT_THAT(read("stderr"), HasSubstr(": warning: its constructors will not run"));
}

TEST_F(PackCommand, AFailureExitsWithOneAndWritesNothing) {
  write("text.so", "not a library");
  const std::pair<const char*, const char*> cases[] = {
      {"text.so -o out.so --unsigned", "text.so: not an ELF file"},
      {"absent.so -o out.so", "cannot read absent.so"},
      {"'" SAMPLE "' -o out.so --keys nowhere", "nowhere/attestation.key"},
      {"'" SAMPLE "' -o missing/out.so", "missing/out.so"},
  };
  for (const auto& [arguments, text] : cases) {
    EXPECT_EQ(run(arguments), 1) << arguments;
    EXPECT_THAT(read("stderr"), HasSubstr(text)) << arguments;
    EXPECT_FALSE(exists("out.so")) << arguments;
  }
}

TEST_F(PackCommand, BadUsageExitsWithTwo) {
  for (const char* arguments : {"", "'" PLAIN "'", "-o out.so", "'" PLAIN "' -o out.so --fast",
                                "'" PLAIN "' -o out.so --unsigned --keys ."}) {
    EXPECT_EQ(run(arguments), 2) << arguments;
    EXPECT_THAT(read("stderr"), HasSubstr("--help")) << arguments;
    EXPECT_FALSE(exists("out.so")) << arguments;
  }
  EXPECT_EQ(run("--help"), 0);
  EXPECT_THAT(read("stdout"), HasSubstr("--unsigned"));
  EXPECT_THAT(read("stdout"), HasSubstr("--keys DIR"));
}

}  // namespace
}  // namespace ravix::test

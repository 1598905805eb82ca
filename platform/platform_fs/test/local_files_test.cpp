#include "platform_fs/local_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "platform_libs/libraries.h"
#include "support/log_capture.h"
#include "support/root_pd.h"
#include "support/temp_dir.h"

namespace ravix {
namespace {

// The shell keeps the local driver open for the life of the process, so all tests share one root PD
// and one local file system. Each test finds it holding only "sub/file", and closes what it opened.
struct LocalRoot {
  test::TempDir dir;
  test::RootPd root{{.local_root = dir.path() / "root"}};
};

LocalRoot& local_root() {
  static LocalRoot shared;
  return shared;
}

class LocalFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(dir_.path() / "root");
    dir_.write("root/sub/file", "0123456789");
    ASSERT_EQ(pl_lib_init(_pl_platform_fs_oxi_stub), 0);
  }

  void TearDown() override {
    for (int fd = 0x403; fd < 0x800; ++fd) oxi_stub_sys_close(fd);
  }

  // The errno of a call that has to fail.
  static int error_of(int result) { return result == -1 ? errno : 0; }

  const test::TempDir& dir_ = local_root().dir;
  test::RootPd& root_ = local_root().root;
  test::LogCapture log_;
};

TEST_F(LocalFiles, AFileIsReadMeasuredAndClosed) {
  const int fd = oxi_stub_sys_open("/sub/./file", 0x8000);
  ASSERT_EQ(fd, 0x403);
  char text[9] = {};
  EXPECT_EQ(oxi_stub_sys_read(fd, text, 3), 0);
  EXPECT_EQ(oxi_stub_sys_ftell(fd), 3);
  EXPECT_EQ(oxi_stub_sys_seek(fd, 6), 6);
  EXPECT_EQ(oxi_stub_sys_read(fd, text + 3, 5), 1);
  EXPECT_STREQ(text, "0126789");
  EXPECT_EQ(oxi_stub_sys_flen(fd), 10);

  FileStatus by_fd{}, by_path{}, directory{};
  EXPECT_EQ(oxi_stub_sys_fstat(fd, &by_fd), 0);
  EXPECT_EQ(oxi_stub_sys_stat("sub/file", &by_path), 0);
  EXPECT_EQ(oxi_stub_sys_stat("sub/", &directory), 0);
  EXPECT_EQ(by_path.size, 10u);
  EXPECT_EQ(by_path.inode, by_fd.inode);
  EXPECT_TRUE(S_ISREG(by_fd.mode) && S_ISDIR(directory.mode));

  EXPECT_EQ(error_of(oxi_stub_sys_seek(fd, -1)), EINVAL);
  EXPECT_EQ(error_of(oxi_stub_sys_read(fd, text, -1)), EINVAL);
  EXPECT_EQ(oxi_stub_sys_close(0x402), 0);
  EXPECT_EQ(oxi_stub_sys_close(fd), 0);
  EXPECT_EQ(error_of(oxi_stub_sys_close(fd)), EBADF);
  EXPECT_EQ(error_of(oxi_stub_sys_read(fd, text, 1)), EBADF);
  EXPECT_EQ(error_of(oxi_stub_sys_flen(fd)), EBADF);
}

TEST_F(LocalFiles, NothingIsWritten) {
  const int fd = oxi_stub_sys_open("sub/file", 0);
  EXPECT_EQ(error_of(oxi_stub_sys_ftrunc(fd, 0)), EROFS);
  EXPECT_EQ(error_of(oxi_stub_sys_write(fd, "x", 1)), EACCES);
  EXPECT_EQ(error_of(oxi_stub_sys_open("sub/file", 0x201)), EROFS);
  EXPECT_EQ(error_of(oxi_stub_sys_remove("sub/file")), EACCES);
  EXPECT_EQ(oxi_stub_sys_flen(fd), 10);

  const std::string console = root_.journal.console();
  EXPECT_EQ(oxi_stub_sys_remoteprint("hello"), 0);
  EXPECT_EQ(root_.journal.console(), console + "hello");
}

TEST_F(LocalFiles, NoPathLeadsOutOfTheRoot) {
  const std::filesystem::path secret = dir_.write("secret", "outside");
  std::filesystem::create_symlink(secret, dir_.path() / "root/link");
  std::filesystem::create_directory_symlink("../..", dir_.path() / "root/sub/up");
  const struct {
    std::string path;
    int error;
  } cases[] = {{"../secret", EACCES},           {"sub/../../secret", EACCES},
               {"/../secret", EACCES},          {"link", EACCES},
               {"sub/up/secret", EACCES},       {secret, ENOENT},
               {"/" + secret.string(), ENOENT}, {"", ENOENT}};
  for (const auto& c : cases) {
    char path[256] = {};
    c.path.copy(path, sizeof path - 1);
    FileStatus status;
    EXPECT_EQ(error_of(oxi_stub_sys_open(path, 0)), c.error) << path;
    EXPECT_EQ(error_of(oxi_stub_sys_stat(path, &status)), c.error) << path;
  }
  EXPECT_EQ(log_.count("FS sys open failed"), std::size(cases));
}

TEST_F(LocalFiles, OnlyRegularFilesOpen) {
  ASSERT_EQ(mkfifo((dir_.path() / "root/fifo").c_str(), 0600), 0);
  EXPECT_EQ(error_of(oxi_stub_sys_open("fifo", 0)), EACCES);
  EXPECT_EQ(error_of(oxi_stub_sys_open("sub", 0)), EISDIR);
  EXPECT_EQ(error_of(oxi_stub_sys_open(nullptr, 0)), EFAULT);
}

TEST_F(LocalFiles, DescriptorsStopBelowTheMarkerBit) {
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  for (int fd = 0x403; fd <= 0x7ff; ++fd) ASSERT_EQ(oxi_stub_sys_open("sub/file", 0), fd);
  EXPECT_EQ(error_of(oxi_stub_sys_open("sub/file", 0)), EMFILE);
  EXPECT_EQ(oxi_stub_sys_close(0x500), 0);
  EXPECT_EQ(oxi_stub_sys_open("sub/file", 0), 0x500);
}

}  // namespace
}  // namespace ravix

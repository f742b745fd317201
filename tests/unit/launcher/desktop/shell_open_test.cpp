// Linux only: the opener is a stand-in script on PATH reporting through a FIFO; Windows opens
// through ShellExecuteW, for which no program on PATH can stand in.
// Opening folders and the user guide with the desktop's opener, here a stand-in on PATH that
// reports its argument through a named pipe.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "launcher/core/desktop/shell_open.h"
#include "support/launcher_env.h"

namespace korvane::launcher {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::write_file;

// The members depend on their order: the paths are built from env, so env must be declared first,
// and the two variable guards come last so that they are destroyed before the temporary folder
// they point into.
class ShellOpenTest : public ::testing::Test {
 protected:
  testing::LauncherEnv env;
  fs::path bin = env.root() / "bin";
  fs::path fifo = env.root() / "opened";
  std::unique_ptr<ScopedEnv> path_env;
  std::unique_ptr<ScopedEnv> fifo_env;

  void SetUp() override {
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$OPENED_FIFO\"\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    path_env = std::make_unique<ScopedEnv>("PATH", path.c_str());
    fifo_env = std::make_unique<ScopedEnv>("OPENED_FIFO", fifo.c_str());
  }

  // What the opener was given: "argument count|first argument"; "" when it never ran.
  std::string opened() const {
    // Without O_NONBLOCK this open would hang for good when no opener was started; with it, the
    // wait moves to the poll below, which gives up after ten seconds.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::string text;
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    while (::poll(&p, 1, 10000) > 0) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0)
        break;
      text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
  }
};

TEST_F(ShellOpenTest, TheInstallFolderAndTheGuideAreHandedOverAbsolute) {
  ASSERT_TRUE(open_install_dir());
  EXPECT_EQ(opened(), "1|" + env.install_dir().string());

  write_file(env.package_dir() / "README.md", "# guide\n");
  const Result<fs::path> readme = open_readme();
  ASSERT_TRUE(readme.ok()) << readme.error();
  EXPECT_EQ(readme->string(), (env.package_dir() / "README.md").string());
  EXPECT_EQ(opened(), "1|" + readme->string());
}

TEST_F(ShellOpenTest, MissingThingsAreNotHandedOver) {
  const Result<fs::path> readme = open_readme();
  EXPECT_FALSE(readme.ok());
  EXPECT_EQ(readme.error(), "未找到使用说明文件");
  const auto missing = open_path(env.root() / "no-such-folder");
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("no-such-folder"), std::string::npos);
}

TEST_F(ShellOpenTest, OnlyWebAddressesReachTheOpener) {
  // Besides foreign schemes, the list holds an option-like word, a plain path, addresses without a
  // host, and a blank and a line break inside an otherwise good address.
  const char* refused[] = {"",
                           "-h",
                           "file:///etc/passwd",
                           "javascript:alert(1)",
                           "/usr/bin/xterm",
                           "https://",
                           "https:///path",
                           "https://cloud.korvane.com/a b",
                           "https://cloud.korvane.com/\nx",
                           "ftp://cloud.korvane.com/"};
  for (const char* url : refused)
    EXPECT_FALSE(open_url(url).ok()) << url;
  // The first address the opener sees is the one after the refused ones.
  for (const std::string url : {"https://cloud.korvane.com/", "HTTP://127.0.0.1:8080/ea?x=1"}) {
    ASSERT_TRUE(open_url(url).ok()) << url;
    EXPECT_EQ(opened(), "1|" + url);
  }
}

}  // namespace
}  // namespace korvane::launcher

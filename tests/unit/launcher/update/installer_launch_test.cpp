// Linux only: the launch under Wine, detached, through a stand-in `wine` script on PATH; on
// Windows the installer is started itself (installer_windows_test).
#include "launcher/core/update/installer_launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/program_run.h"
#include "support/signed_pe.h"
#include "support/temp_dir.h"

namespace korvane::launcher {
namespace {
namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::SignedInstallers;
using testing::TempDir;

// Used both for signing the files and as the expected publisher in steps(), so the two cannot
// drift apart.
constexpr const char* PUBLISHER = "Korvane Test Publisher";

// Stands for the service and the process table: records what the launch did to them.
struct Recorder {
  int stops = 0;
  // Stays empty until start_detached is called, which tells "never started" apart from any
  // argument list.
  std::optional<std::vector<std::string>> started;
  fs::path started_in;
};

class InstallerLaunchTest : public ::testing::Test {
 protected:
  // The signed files are shared by the whole suite, so tests copy them or read them but must not
  // change them. If the checker is not found, its bare name is kept and setup goes on.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    files_ = std::make_unique<SignedInstallers>(dir_->path(), PUBLISHER);
    // Found before the tests narrow PATH down to their own folder.
    checker_ = platform::find_program("osslsigncode").value_or("osslsigncode").string();
  }
  // The files were built in the folder's path, so they are released while the folder object still
  // exists.
  static void TearDownTestSuite() {
    files_.reset();
    dir_.reset();
  }
  static const SignedInstallers& files() { return *files_; }

  // PATH already names this folder when it is created here. It stays empty unless a test calls
  // install_fake_wine().
  void SetUp() override { fs::create_directories(bin); }

  // A `wine` on a PATH of its own, so the test does not depend on the machine's.
  fs::path install_fake_wine() {
    const fs::path wine = bin / "wine";
    testing::write_file(wine, "#!/bin/sh\nexit 0\n");
    fs::permissions(wine, fs::perms::owner_all);
    return wine;
  }

  // Builds a fresh set of steps that a test may alter before the launch. Two of the lambdas hold
  // this and write to record, so the steps must not outlive the test.
  InstallerLaunchSteps steps() {
    InstallerLaunchSteps steps;
    steps.verify_signature = [](const fs::path& file) {
      platform::SignaturePolicy policy;
      policy.trusted_roots = files().trusted_roots;
      policy.expected_publisher = PUBLISHER;
      policy.tool = checker_;
      return platform::verify_code_signature(file, policy);
    };
    steps.stop_service = [this] { ++record.stops; };
    steps.start_detached = [this](const std::vector<std::string>& argv, const fs::path& cwd) {
      record.started = argv;
      record.started_in = cwd;
      // Reports success without creating a process; the launch sees a normal start.
      return Result<int>::success(4242);
    };
    return steps;
  }

  // Declaration order matters: members are built from top to bottom, and bin, path, runtime and
  // work all use the path of scratch. Moving scratch below them would read it before it exists.
  TempDir scratch;
  fs::path bin = scratch / "bin";
  ScopedEnv path{"PATH", bin.c_str()};
  // The user's runtime folder, and so the private work folder, are this test's own.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", scratch.path().c_str()};
  fs::path work = scratch / "KorvaneUpdate";
  Recorder record;

 private:
  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<SignedInstallers> files_;
  static std::string checker_;
};
std::string InstallerLaunchTest::checker_;
std::unique_ptr<TempDir> InstallerLaunchTest::dir_;
std::unique_ptr<SignedInstallers> InstallerLaunchTest::files_;

TEST_F(InstallerLaunchTest, AVerifiedInstallerStopsTheServiceAndRunsUnderWineDetached) {
  const fs::path wine = install_fake_wine();
  const ActionResult result = launch_installer(files().good, steps());

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "已启动安装程序: good.exe");
  EXPECT_EQ(record.stops, 1);
  ASSERT_TRUE(record.started.has_value());
  // Started from a copy in the private work folder, not from where it was found.
  EXPECT_EQ(*record.started, (std::vector<std::string>{wine.string(), (work / "good.exe").string(),
                                                       "/FORCECLOSEAPPLICATIONS", "/NORESTART"}));
  EXPECT_EQ(record.started_in, work);
  EXPECT_EQ(testing::read_file(work / "good.exe"), testing::read_file(files().good));
}

// The wrapped check overwrites the original right after the verdict, before the service is stopped
// and wine is started. The launch still succeeds with the genuine bytes because it checks and
// starts the copy, and does not go back to the original.
TEST_F(InstallerLaunchTest, AnInstallerSwappedAfterItsCheckIsNeverStarted) {
  install_fake_wine();
  const fs::path outside = scratch / "shared" / "Korvane-Setup.exe";
  fs::create_directories(outside.parent_path());
  fs::copy_file(files().good, outside);
  const std::string genuine = testing::read_file(outside);

  InstallerLaunchSteps swapping = steps();
  // The step is copied out before it is replaced. If the new lambda called
  // swapping.verify_signature instead, it would call itself without end.
  const auto verify = swapping.verify_signature;
  std::vector<fs::path> verified;
  swapping.verify_signature = [&](const fs::path& file) {
    verified.push_back(file);
    const auto verdict = verify(file);
    // Whoever may write the original replaces it once it has been checked.
    testing::write_file(outside, "MZ swapped in");
    return verdict;
  };
  const ActionResult result = launch_installer(outside, swapping);
  ASSERT_TRUE(result.ok) << result.message;
  // Exactly one entry: the check ran once, and on the copy rather than on the outside path.
  EXPECT_EQ(verified, std::vector<fs::path>{work / "Korvane-Setup.exe"});
  ASSERT_TRUE(record.started.has_value());
  EXPECT_EQ(record.started->at(1), (work / "Korvane-Setup.exe").string());
  EXPECT_EQ(testing::read_file(work / "Korvane-Setup.exe"), genuine);
}

// A file already below the work folder is started in place, subfolder included, and no second copy
// appears at the top of the folder.
TEST_F(InstallerLaunchTest, AnInstallerInTheWorkFolderRunsWhereItIs) {
  install_fake_wine();
  // create_directories leaves the mode to the umask, so the chmod that follows makes the folder
  // owner-only on any machine.
  fs::create_directories(work / "unpacked");
  ::chmod(work.c_str(), 0700);
  fs::copy_file(files().good, work / "unpacked" / "Korvane-1.2.21-Setup.exe");
  const ActionResult result =
      launch_installer(work / "unpacked" / "Korvane-1.2.21-Setup.exe", steps());
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_TRUE(record.started.has_value());
  EXPECT_EQ(record.started->at(1), (work / "unpacked" / "Korvane-1.2.21-Setup.exe").string());
  EXPECT_FALSE(fs::exists(work / "Korvane-1.2.21-Setup.exe"));
}

// All five launches share one Recorder, so the zero stops and the empty start at the end hold for
// every refused file. A working wine is installed, which leaves the signature as the only reason
// to refuse.
TEST_F(InstallerLaunchTest, ARefusedSignatureChangesNothing) {
  install_fake_wine();
  const std::array<fs::path, 5> refused = {files().unsigned_exe, files().tampered, files().stranger,
                                           files().someone, files().two_names};
  for (const auto& installer : refused) {
    const ActionResult result = launch_installer(installer, steps());
    EXPECT_FALSE(result.ok) << installer;
    // rfind with position 0 can match only at the very start, which makes this a prefix test. The
    // next check asks for some reason after the prefix but leaves its wording open.
    EXPECT_EQ(result.message.rfind("安装程序签名校验失败: ", 0), 0u) << result.message;
    EXPECT_GT(result.message.size(), std::string("安装程序签名校验失败: ").size()) << installer;
  }
  // The service keeps running and nothing was started.
  EXPECT_EQ(record.stops, 0);
  EXPECT_FALSE(record.started.has_value());
}

// No wine is installed here, yet the message is about the file: its existence is checked before
// wine is needed. The message gives the full path, unlike the success message, which gives the
// file name.
TEST_F(InstallerLaunchTest, AMissingInstallerIsNamed) {
  const fs::path missing = scratch / "gone.exe";
  const ActionResult result = launch_installer(missing, steps());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "安装程序不存在: " + missing.string());
  EXPECT_EQ(record.stops, 0);
}

// PATH holds just the empty bin folder. The missing wine is noticed only after the service was
// stopped, so one stop is recorded although nothing starts.
TEST_F(InstallerLaunchTest, WithoutWineTheStartFailsAfterTheStop) {
  const ActionResult result = launch_installer(files().good, steps());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message.rfind("无法启动安装程序: ", 0), 0u) << result.message;
  EXPECT_NE(result.message.find("wine"), std::string::npos) << result.message;
  EXPECT_EQ(record.stops, 1);
  EXPECT_FALSE(record.started.has_value());
}

// Two steps fail at once. The exception from stop_service must not end the launch or reach the
// caller; the start is still tried, and its error text is the one reported.
TEST_F(InstallerLaunchTest, AStartFailureCarriesTheSystemsText) {
  install_fake_wine();
  InstallerLaunchSteps failing = steps();
  failing.start_detached = [](const std::vector<std::string>&, const fs::path&) {
    return Result<int>::failure("Permission denied");
  };
  failing.stop_service = [] { throw std::runtime_error("stop failed"); };
  const ActionResult result = launch_installer(files().good, failing);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "无法启动安装程序: Permission denied");
}

}  // namespace
}  // namespace korvane::launcher

// The Windows installer (KorvaneSetup-<version>.exe): its signature as the update flow checks it
// before starting it, and the update's own steps with it — the download through WinHTTP into the
// private work folder, the check, the service stopped, the installer started. Its install,
// upgrade and uninstall: installer_prefix_test.sh, in a fresh prefix.
// Winsock before windows.h, as it asks.
#include <windows.h>
#include "loopback_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/core/update/installer_download.h"
#include "launcher/core/update/installer_launch.h"
#include "platform/process_environment.h"
#include "platform/signature.h"
#include "platform/text_path.h"
#include "support/launcher_env.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// An unset variable raises no error here; it shows only later, when a check or a program start
// that needs a file from this folder fails.
fs::path signed_dir() {
  return platform::path_from_utf8(platform::process_variable("KORVANE_SIGNED_DIR").value_or(""));
}

platform::SignaturePolicy policy() {
  platform::SignaturePolicy policy;
  policy.trusted_roots = signed_dir() / "roots.pem";
  policy.expected_publisher = "Korvane Test Publisher";
  return policy;
}

TEST(WindowsInstaller, TheSignedInstallerPassesTheCheckAndATamperedCopyDoesNot) {
  const auto accepted =
      platform::verify_code_signature(signed_dir() / "KorvaneSetup-signed.exe", policy());
  EXPECT_TRUE(accepted.ok) << accepted.reason;
  // The same policy as above, so only the file differs between the two outcomes.
  const auto refused =
      platform::verify_code_signature(signed_dir() / "KorvaneSetup-tampered.exe", policy());
  EXPECT_FALSE(refused.ok);
  // The reason must contain the word for tampering; a refusal on other grounds, such as an
  // unreadable file, would not do.
  EXPECT_NE(refused.reason.find("篡改"), std::string::npos) << refused.reason;
}

// What the update card does once the user chose to install: the download of the offered
// installer, then the launch, whose signature check is the system's own (WinVerifyTrust and the
// chain to the configured roots). Only the installer's own start is recorded rather than made: it
// is the platform's detached start, which the service's start proves, and a real installer would
// stay open in the shared prefix.
TEST(WindowsInstaller, TheUpdateDownloadsTheSignedInstallerChecksItAndStartsIt) {
  testing::LauncherEnv env;
  const std::string installer = testing::read_file(signed_dir() / "KorvaneSetup-signed.exe");
  testing::LoopbackServer server([&](const testing::SeenRequest&) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
           "Content-Disposition: attachment; filename=\"KorvaneSetup-2.0.0.exe\"\r\n"
           "Content-Length: " +
           std::to_string(installer.size()) + "\r\nConnection: close\r\n\r\n" + installer;
  });

  const Result<fs::path> downloaded =
      launcher::download_installer_update("follower", server.url("installer"));
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  EXPECT_EQ(downloaded.value().filename(), "KorvaneSetup-2.0.0.exe");
  EXPECT_EQ(downloaded.value().parent_path(), launcher::update_workdir());
  EXPECT_EQ(testing::read_file(downloaded.value()), installer);

  bool stopped = false;
  std::vector<std::string> started;
  launcher::InstallerLaunchSteps steps;
  steps.verify_signature = [](const fs::path& file) {
    return platform::verify_code_signature(file, policy());
  };
  steps.stop_service = [&] { stopped = true; };
  steps.start_detached = [&](const std::vector<std::string>& args, const fs::path&) {
    started = args;
    return Result<int>::success(4242);
  };
  const launcher::ActionResult launched = launcher::launch_installer(downloaded.value(), steps);
  EXPECT_TRUE(launched.ok) << launched.message;
  EXPECT_TRUE(stopped);
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(platform::path_from_utf8(started.front()), downloaded.value());

  // A copy changed after signing: refused, the service left running, nothing started.
  const fs::path tampered = launcher::update_workdir() / "KorvaneSetup-tampered.exe";
  testing::write_file(tampered, testing::read_file(signed_dir() / "KorvaneSetup-tampered.exe"));
  stopped = false;
  started.clear();
  const launcher::ActionResult refused = launcher::launch_installer(tampered, steps);
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(stopped);
  EXPECT_TRUE(started.empty());
}

}  // namespace
}  // namespace korvane

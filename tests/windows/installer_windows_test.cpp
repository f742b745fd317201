// The Windows installer (KorvaneSetup-<version>.exe): its signature as the update flow checks it
// before starting it, and its silent install and uninstall.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/files.h"
#include "platform/process_environment.h"
#include "platform/program_run.h"
#include "platform/signature.h"
#include "platform/text_path.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::path_to_utf8;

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

// Each program gets at most 120 seconds. A failed start is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value, so the caller still gets an exit code to
// compare.
int run(const std::vector<std::string>& argv) {
  const auto done = platform::run_program(argv, std::chrono::seconds(120));
  EXPECT_TRUE(done.started) << done.error;
  return done.exit_code;
}

// reg query exits with 0 only when it finds the value, so a missing key and a missing value both
// read as false.
bool registry_has(const std::string& key, const std::string& value) {
  return run({"reg", "query", key, "/v", value}) == 0;
}

constexpr const char* RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* UNINSTALL_KEY =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Korvane";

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

TEST(WindowsInstaller, SilentInstallThenUninstallKeepingTheConfigurationUnlessPurged) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "Korvane";
  const std::string installer = path_to_utf8(signed_dir() / "KorvaneSetup-signed.exe");
  // /D= has to be the last argument, because the installer takes the rest of the command line as
  // the folder.
  ASSERT_EQ(run({installer, "/S", "/D=" + path_to_utf8(home)}), 0);
  EXPECT_TRUE(platform::is_file(home / "bin" / "korvanectl.exe"));
  EXPECT_TRUE(
      platform::is_file(home / "share" / "korvane" / "bridge" / "dist" / "KorvaneBridge.exe"));
  EXPECT_TRUE(
      platform::is_file(home / "share" / "korvane" / "bridge" / "bridge_config.example.json"));
  EXPECT_TRUE(platform::is_file(home / "Uninstall.exe"));
  EXPECT_TRUE(registry_has(UNINSTALL_KEY, "UninstallString"));

  // What the launcher adds later: the service's folder with its configuration, and autostart.
  fs::create_directories(home / "Bridge");
  ASSERT_TRUE(platform::write_file_replacing(home / "Bridge" / "bridge_config.json", "{}"));
  // Only the file's presence matters; it is never started.
  ASSERT_TRUE(platform::write_file_replacing(home / "Bridge" / "KorvaneBridge.exe", "MZ"));
  // /f overwrites a value left by an earlier run instead of asking, which would stall the test.
  ASSERT_EQ(run({"reg", "add", RUN_KEY, "/v", "KorvaneBridge", "/d", "x", "/f"}), 0);

  // _? keeps the uninstaller in place and waits for it.
  const std::string uninstaller = path_to_utf8(home / "Uninstall.exe");
  // Without _? the uninstaller would go on from a temporary copy and return at once, and the
  // checks below could run too early. Like /D=, it comes last.
  ASSERT_EQ(run({uninstaller, "/S", "_?=" + path_to_utf8(home)}), 0);
  EXPECT_FALSE(fs::exists(home / "bin"));
  EXPECT_FALSE(fs::exists(home / "share"));
  EXPECT_FALSE(fs::exists(home / "Bridge" / "KorvaneBridge.exe"));
  EXPECT_TRUE(platform::is_file(home / "Bridge" / "bridge_config.json"));
  EXPECT_FALSE(registry_has(RUN_KEY, "KorvaneBridge"));
  EXPECT_FALSE(registry_has(UNINSTALL_KEY, "UninstallString"));

  // The configuration kept by the first uninstall is still in Bridge, so the purge has something
  // to remove.
  ASSERT_EQ(run({installer, "/S", "/D=" + path_to_utf8(home)}), 0);
  // /PURGE stands before _?=, which would otherwise take it as part of the path.
  ASSERT_EQ(run({uninstaller, "/S", "/PURGE", "_?=" + path_to_utf8(home)}), 0);
  EXPECT_FALSE(fs::exists(home / "Bridge"));
}

}  // namespace
}  // namespace korvane

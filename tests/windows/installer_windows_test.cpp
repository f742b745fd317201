// The Windows installer (KorvaneSetup-<version>.exe): its signature as the update flow checks it
// before starting it. Its install, upgrade and uninstall: installer_prefix_test.sh, in a fresh
// prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/process_environment.h"
#include "platform/signature.h"
#include "platform/text_path.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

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
  const auto refused =
      platform::verify_code_signature(signed_dir() / "KorvaneSetup-tampered.exe", policy());
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.reason.find("篡改"), std::string::npos) << refused.reason;
}

}  // namespace
}  // namespace korvane

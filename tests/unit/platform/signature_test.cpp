// Linux only: the Linux check through osslsigncode; signature_windows_test tries WinVerifyTrust
// and the chain policy on the same installers.
#include "platform/signature.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "support/signed_pe.h"
#include "support/temp_dir.h"

namespace korvane::platform {
namespace {
namespace fs = std::filesystem;
using testing::SignedInstallers;
using testing::TempDir;

// Used both to make the signing certificates and as the expected publisher, so the two sides of
// the comparison cannot drift apart.
constexpr const char* PUBLISHER = "Korvane Test Publisher";

// Certificates take a moment to make, so the suite makes its files once.
class SignatureTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the suite's first test. The folder has to exist first,
  // since the installers are made inside it.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    files_ = std::make_unique<SignedInstallers>(dir_->path(), PUBLISHER);
  }
  // Takes things down in reverse, so the installers' object is gone before the folder it was
  // given.
  static void TearDownTestSuite() {
    files_.reset();
    dir_.reset();
  }

  // Valid only between the suite's set-up and tear-down; outside them the pointer is null.
  static const SignedInstallers& files() { return *files_; }
  // Built anew on each call, so a test can alter one field of its copy without affecting the
  // others.
  static SignaturePolicy policy() {
    SignaturePolicy policy;
    policy.trusted_roots = files_->trusted_roots;
    policy.expected_publisher = PUBLISHER;
    return policy;
  }

 private:
  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<SignedInstallers> files_;
};
// Static members that are not inline need this definition outside the class, or the program does
// not link.
std::unique_ptr<TempDir> SignatureTest::dir_;
std::unique_ptr<SignedInstallers> SignatureTest::files_;

TEST_F(SignatureTest, AcceptsOurPublisherUnderATrustedRoot) {
  const SignatureVerdict verdict = verify_code_signature(files().good, policy());
  EXPECT_TRUE(verdict.ok) << verdict.reason;
  EXPECT_EQ(verdict.signer, PUBLISHER);
  EXPECT_EQ(verdict.reason, "");
}

TEST_F(SignatureTest, RefusesEverythingElseAndSaysWhy) {
  struct Case {
    std::string name;
    fs::path file;
    SignaturePolicy policy;
    std::string reason_part;
  };
  // The next three policies each spoil one field of the good one and are used with the properly
  // signed file, so the refusal can only come from that field.
  SignaturePolicy no_tool = policy();
  no_tool.tool = (files().good.parent_path() / "missing" / "osslsigncode").string();
  SignaturePolicy no_roots = policy();
  no_roots.trusted_roots = files().good.parent_path() / "nowhere.pem";
  // The expected name is the beginning of the signer's full name, so a comparison by prefix or
  // substring would wrongly accept it.
  SignaturePolicy longer_name = policy();
  longer_name.expected_publisher = "Korvane Test";

  const std::array<Case, 9> cases = {{
      {"unsigned", files().unsigned_exe, policy(), "没有数字签名"},
      {"tampered after signing", files().tampered, policy(), "篡改"},
      {"chain to an untrusted root", files().stranger, policy(), "不受信任"},
      {"another publisher", files().someone, policy(), "签名者「Someone Else」不是预期的发布者"},
      {"a signer whose name only begins like ours", files().good, longer_name, "不是预期的发布者"},
      {"two common names", files().two_names, policy(), "无法读取签名者证书"},
      {"no tool", files().good, no_tool, "未找到签名校验工具"},
      {"no trusted roots", files().good, no_roots, "根证书"},
      {"not a PE file", files().trusted_roots, policy(), ""},
  }};
  // Each refusal must carry a reason, but only a telling part of it is compared, which leaves the
  // rest of the wording free to change.
  for (const auto& c : cases) {
    const SignatureVerdict verdict = verify_code_signature(c.file, c.policy);
    EXPECT_FALSE(verdict.ok) << c.name;
    EXPECT_NE(verdict.reason, "") << c.name;
    EXPECT_NE(verdict.reason.find(c.reason_part), std::string::npos)
        << c.name << ": " << verdict.reason;
  }
}

}  // namespace
}  // namespace korvane::platform

// The installer's signature check with the system's Authenticode, on the installers the Linux
// test tools sign with a test root (KORVANE_SIGNED_DIR, made by the fixture test before this one).
#include <windows.h>

#include <wincrypt.h>

#include <softpub.h>
#include <wintrust.h>

#include <gtest/gtest.h>

#include <array>

#include "platform/process_environment.h"
#include "platform/signature.h"
#include "platform/text_path.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* PUBLISHER = "Korvane Test Publisher";

fs::path signed_dir() {
  const auto dir = process_variable("KORVANE_SIGNED_DIR");
  return dir ? path_from_utf8(*dir) : fs::path();
}

SignaturePolicy policy() {
  SignaturePolicy policy;
  policy.trusted_roots = signed_dir() / "roots.pem";
  policy.expected_publisher = PUBLISHER;
  return policy;
}

class WindowsSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(signed_dir().empty()) << "KORVANE_SIGNED_DIR is not set";
    ASSERT_TRUE(fs::exists(signed_dir() / "good.exe")) << path_to_utf8(signed_dir());
  }
};

TEST_F(WindowsSignature, AcceptsOurPublisherUnderATrustedRoot) {
  const SignatureVerdict verdict = verify_code_signature(signed_dir() / "good.exe", policy());
  EXPECT_TRUE(verdict.ok) << verdict.reason;
  EXPECT_EQ(verdict.signer, PUBLISHER);
}

TEST_F(WindowsSignature, RefusesEverythingElseAndSaysWhy) {
  struct Case {
    const char* name;
    const char* file;
    SignaturePolicy policy;
    const char* reason_part;
  };
  SignaturePolicy no_roots = policy();
  no_roots.trusted_roots = signed_dir() / "nowhere.pem";
  SignaturePolicy longer_name = policy();
  longer_name.expected_publisher = "Korvane Test";
  const std::array<Case, 8> cases = {{
      {"unsigned", "unsigned.exe", policy(), "没有数字签名"},
      {"tampered after signing", "tampered.exe", policy(), "篡改"},
      {"chain to a foreign root", "stranger.exe", policy(), "不受信任"},
      {"another publisher", "someone.exe", policy(), "签名者「Someone Else」不是预期的发布者"},
      {"a name that only begins like ours", "good.exe", longer_name, "不是预期的发布者"},
      {"two common names", "two_names.exe", policy(), "无法读取签名者证书"},
      {"no trusted roots", "good.exe", no_roots, "根证书"},
      {"not a PE file", "roots.pem", policy(), ""},
  }};
  for (const Case& c : cases) {
    const SignatureVerdict verdict = verify_code_signature(signed_dir() / c.file, c.policy);
    EXPECT_FALSE(verdict.ok) << c.name;
    EXPECT_NE(verdict.reason, "") << c.name;
    EXPECT_NE(verdict.reason.find(c.reason_part), std::string::npos)
        << c.name << ": " << verdict.reason;
  }
}

// With no roots configured (the default on Windows) the system's own trusted roots decide: the
// test root is none of them. (That a root the system does trust lets the installer through only
// Windows can show: Wine's root store is the build machine's bundle and takes no additions.)
TEST_F(WindowsSignature, WithoutConfiguredRootsOnlyTheSystemsTrustedRootsCount) {
  SignaturePolicy system = policy();
  system.trusted_roots = system_trusted_roots();
  ASSERT_TRUE(system.trusted_roots.empty());
  const SignatureVerdict verdict = verify_code_signature(signed_dir() / "good.exe", system);
  EXPECT_FALSE(verdict.ok);
  EXPECT_NE(verdict.reason.find("不受信任"), std::string::npos) << verdict.reason;
}

// What the check would be with WinVerifyTrust alone: the foreign root's installer is not
// refused for its signature (Wine accepts it outright; Windows names only the unknown root, which
// a machine that trusts that root would not). The explicit chain check above refuses it.
TEST_F(WindowsSignature, WinVerifyTrustAloneLetsAForeignRootThrough) {
  const std::wstring name = (signed_dir() / "stranger.exe").wstring();
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = name.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  const HRESULT code = static_cast<HRESULT>(result);
  EXPECT_TRUE(code == ERROR_SUCCESS || code == CERT_E_UNTRUSTEDROOT || code == CERT_E_CHAINING)
      << std::hex << code;
  EXPECT_FALSE(verify_code_signature(signed_dir() / "stranger.exe", policy()).ok);
}

}  // namespace
}  // namespace korvane::platform

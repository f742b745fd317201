/*
 * Decides whether a Windows executable carries a valid signature from the expected publisher, and
 * reports the answer as a verdict with a reason for the user. The verification tool runs first,
 * against the configured roots, and its exit code and text output must both agree. The tool then
 * runs again to write the signature into a scratch folder, where OpenSSL parses it to get the
 * signer's common name. That name is compared with the policy's publisher. The verdict starts as
 * refused and turns ok only after the last check, so an early return is a refusal.
 */
#include "platform/signature.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/program_run.h"

namespace korvane::platform {
namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The first line of the tool's output that starts (after blanks) with `prefix`, without it.
std::string line_after(const std::string& output, std::string_view prefix) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t start = line.find_first_not_of(" \t");
    // A line shorter than the prefix just compares unequal. With prefix "Error: ", the line "
    // Error: expired\r" gives "expired".
    if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0) {
      std::string rest = line.substr(start + prefix.size());
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' '))
        rest.pop_back();
      return rest;
    }
  }
  return {};
}

// A private folder for the tool's extracted signature, removed with its content.
class ScratchDir {
 public:
  ScratchDir() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "korvane-sig-XXXXXX").string();
    // mkdtemp fills in the X's in place, so the pattern becomes the real folder name. On failure
    // path_ stays empty, which the caller must test before use.
    if (!ec && ::mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty())
      fs::remove_all(path_, ec);
  }
  // A copy would delete the folder while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Pkcs7Free {
  void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};

// The one common name of the certificate's subject; nothing when it has none or several (a
// second one could be made to look like the expected publisher).
std::optional<std::string> single_common_name(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  const int first = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  // Searching again from the first match finds a second common name, which makes the subject
  // ambiguous.
  if (first < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, first) >= 0) {
    return std::nullopt;
  }
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, first));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0)
    return std::nullopt;
  // Built from the length, not up to a zero byte, so a name with an embedded zero keeps its tail
  // and cannot equal the shorter expected name.
  std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return name;
}

// The common name of the primary signature's signing certificate.
std::optional<std::string> signer_common_name(const std::string& der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_PKCS7 moves the pointer it is given, hence the separate variable.
  std::unique_ptr<PKCS7, Pkcs7Free> p7(d2i_PKCS7(nullptr, &bytes, static_cast<long>(der.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get()))
    return std::nullopt;
  // The list is the caller's to free, but the certificates in it still belong to p7.
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
  if (signers == nullptr)
    return std::nullopt;
  std::optional<std::string> name;
  // With several signers it would be unclear whose name counts, so only a single one is accepted.
  if (sk_X509_num(signers) == 1)
    name = single_common_name(sk_X509_value(signers, 0));
  sk_X509_free(signers);
  return name;
}

// Why a verification the tool did not pass failed, in the user's words.
std::string verify_failure_reason(const ProgramRun& run) {
  // Checked first, since a killed tool may have left only part of its output. The order below also
  // matters: changed content is reported ahead of an untrusted chain when both appear.
  if (run.timed_out)
    return "签名校验超时";
  if (contains(run.output, "No signature found"))
    return "安装程序没有数字签名";
  if (contains(run.output, "MISMATCH"))
    return "文件内容与签名不符，可能已被篡改";
  if (contains(run.output, "Signature verification: failed")) {
    const std::string detail = line_after(run.output, "Error: ");
    return "签名证书链不受信任" + (detail.empty() ? std::string() : "（" + detail + "）");
  }
  return "签名无法校验";
}

}  // namespace

fs::path system_trusted_roots() {
  return "/etc/ssl/certs/ca-certificates.crt";
}

SignatureVerdict verify_code_signature(const fs::path& file, const SignaturePolicy& policy) {
  SignatureVerdict verdict;
  const auto tool = find_program(policy.tool);
  if (!tool) {
    verdict.reason = "未找到签名校验工具 " + policy.tool;
    return verdict;
  }
  std::error_code ec;
  // The error code overload does not throw; a path that cannot be examined counts as missing.
  if (policy.trusted_roots.empty() || !fs::is_regular_file(policy.trusted_roots, ec)) {
    verdict.reason = "受信任的根证书文件不存在: " + policy.trusted_roots.string();
    return verdict;
  }
  if (policy.expected_publisher.empty()) {
    verdict.reason = "未设置预期的发布者";
    return verdict;
  }

  // One root file serves both the signer's chain and the timestamp's chain.
  const std::string roots = policy.trusted_roots.string();
  const ProgramRun verified = run_program(
      {tool->string(), "verify", "-CAfile", roots, "-TSA-CAfile", roots, "-in", file.string()},
      policy.timeout);
  if (!verified.started) {
    verdict.reason = "无法运行签名校验工具: " + verified.error;
    return verdict;
  }
  // Exit code 0 is not enough: the ok line must be present and no failure line beside it, so
  // output that reports both ok and failed is refused.
  if (verified.timed_out || verified.exit_code != 0 ||
      !contains(verified.output, "Signature verification: ok") ||
      contains(verified.output, "Signature verification: failed") ||
      contains(verified.output, "MISMATCH")) {
    verdict.reason = verify_failure_reason(verified);
    return verdict;
  }

  // The tool names the signer only in free text; read the signing certificate itself instead.
  ScratchDir scratch;
  if (scratch.path().empty()) {
    verdict.reason = "无法读取签名者证书";
    return verdict;
  }
  const fs::path extracted = scratch.path() / "signature.p7";
  const ProgramRun extract = run_program(
      {tool->string(), "extract-signature", "-in", file.string(), "-out", extracted.string()},
      policy.timeout);
  // The exit code stays -1 unless the tool ended normally, so this one test also covers a failed
  // start. The file must be read while scratch exists, as its destructor deletes it.
  const auto der = extract.exit_code == 0 ? read_regular_file(extracted) : std::nullopt;
  const auto signer = der ? signer_common_name(*der) : std::nullopt;
  if (!signer) {
    verdict.reason = "无法读取签名者证书";
    return verdict;
  }
  // Set before the comparison, so a refusal over the publisher still tells who signed.
  verdict.signer = *signer;
  if (*signer != policy.expected_publisher) {
    verdict.reason =
        "签名者「" + *signer + "」不是预期的发布者「" + policy.expected_publisher + "」";
    return verdict;
  }
  verdict.ok = true;
  return verdict;
}

}  // namespace korvane::platform

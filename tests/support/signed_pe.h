#pragma once

#include <filesystem>
#include <string>

namespace korvane::testing {

// A minimal valid PE32 image of 1024 bytes (headers and one section that only returns), enough
// for Authenticode tools to sign and verify.
std::string tiny_pe_image();

// A test certificate authority and a code-signing certificate it issued, made with the openssl
// command in `dir`; signs files with osslsigncode. Throws when a tool fails.
class TestSigner {
 public:
  // `subject` is the leaf's subject in openssl's "/O=.../CN=..." form.
  TestSigner(const std::filesystem::path& dir, const std::string& ca_name,
             const std::string& subject);

  const std::filesystem::path& ca_pem() const { return ca_pem_; }
  void sign(const std::filesystem::path& in, const std::filesystem::path& out) const;

 private:
  std::filesystem::path ca_pem_;
  std::filesystem::path leaf_pem_;
  std::filesystem::path leaf_key_;
};

// Installers for signature tests, all made from tiny_pe_image() in `dir`: one signed for
// `publisher` by a trusted authority, and one for each way a check must refuse.
struct SignedInstallers {
  SignedInstallers(const std::filesystem::path& dir, const std::string& publisher);

  std::filesystem::path trusted_roots;  // every authority below but the stranger's
  std::filesystem::path good;
  std::filesystem::path unsigned_exe;
  std::filesystem::path tampered;   // `good` with a byte of its code changed afterwards
  std::filesystem::path stranger;   // the publisher's name, from an authority nobody trusts
  std::filesystem::path someone;    // a trusted authority, another publisher ("Someone Else")
  std::filesystem::path two_names;  // a subject with "Someone Else" and the publisher as names
};

}  // namespace korvane::testing

#pragma once

#include <filesystem>

namespace korvane::testing {

// A certificate authority made for one test and a server certificate it signed.
struct TestCerts {
  std::filesystem::path ca_cert;      // PEM: the authority, to be trusted by the client
  std::filesystem::path server_cert;  // PEM: for 127.0.0.1 and localhost
  std::filesystem::path server_key;   // PEM: the server's private key
};

// Writes a fresh self-signed authority and a server certificate signed by it into `folder`.
// Throws std::runtime_error when OpenSSL fails.
TestCerts write_test_certs(const std::filesystem::path& folder);

}  // namespace korvane::testing

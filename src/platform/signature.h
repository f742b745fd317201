#pragma once

#include <chrono>
#include <filesystem>
#include <string>

// The check of a Windows executable's code signature (Authenticode) before it is run.
namespace korvane::platform {

struct SignaturePolicy {
  // PEM file of the root certificates a signature must lead to; on Windows, empty for the
  // system's own trusted roots (the "ROOT" store).
  std::filesystem::path trusted_roots;
  // The subject common name the signing certificate must carry, exactly.
  std::string expected_publisher;
  // The checking tool, looked up on $PATH unless it holds a "/".
  std::string tool = "osslsigncode";
  std::chrono::milliseconds timeout{120000};
};

struct SignatureVerdict {
  bool ok = false;
  std::string reason;  // why the check failed, for the user; "" on success
  std::string signer;  // the signing certificate's common name, when it could be read
};

// The roots a signature leads to when none are configured: the system's trusted set (Debian's
// bundle file; on Windows the empty path, for the "ROOT" store).
std::filesystem::path system_trusted_roots();

// Fails closed: no tool, no trusted roots, no signature, a chain that does not lead to a trusted
// root, content changed after signing, another publisher, or output it cannot make sense of.
SignatureVerdict verify_code_signature(const std::filesystem::path& file,
                                       const SignaturePolicy& policy);

}  // namespace korvane::platform

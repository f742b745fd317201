/*
 * Random bytes and MD5 digests from OpenSSL, whose return value of 1 alone counts as success.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace korvane::platform {

bool random_bytes(std::span<unsigned char> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::optional<Md5Digest> md5(std::string_view data) {
  Md5Digest digest{};
  unsigned int length = 0;
  // The length must fill the digest exactly, or the caller gets nothing.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace korvane::platform

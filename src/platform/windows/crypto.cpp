/*
 * Fills buffers with random bytes from the system's preferred generator and computes MD5 digests,
 * both through Windows CNG.
 */
#include "platform/crypto.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

namespace korvane::platform {

bool random_bytes(std::span<unsigned char> out) {
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::optional<Md5Digest> md5(std::string_view data) {
  Md5Digest digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)))
    return std::nullopt;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // With no buffer given, CNG allocates the hash object itself. Each later step runs only if the
  // ones before succeeded, and cleanup follows either way.
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  ok = ok &&
       BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                     static_cast<ULONG>(data.size()), 0));
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), digest.size(), 0));
  // The hash is null when its creation failed; otherwise it is destroyed before its provider is
  // closed.
  if (hash != nullptr)
    BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok)
    return std::nullopt;
  return digest;
}

}  // namespace korvane::platform

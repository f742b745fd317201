#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// The system's cryptographic primitives the programs need: random bytes and MD5.
namespace korvane::platform {

// Fills `out` from the system's cryptographically secure generator; false when it failed.
bool random_bytes(std::span<unsigned char> out);

using Md5Digest = std::array<unsigned char, 16>;

// The MD5 digest of `data`; nothing when the system's implementation failed.
std::optional<Md5Digest> md5(std::string_view data);

}  // namespace korvane::platform

#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.h"

// The cloud base URL, the configured user key and the guest key that the launcher obtains for
// itself when none is set.
namespace korvane::launcher {

inline constexpr double DEFAULT_PROVISION_TIMEOUT = 12;  // seconds, connecting and each wait
// The whole exchange, however steadily the answer trickles in.
inline constexpr double PROVISION_DEADLINE_SECONDS = 20;
// The answer is a small record holding one key.
inline constexpr std::size_t MAX_PROVISION_ANSWER_BYTES = 16 * 1024;

// The configured cloud_url (the default when unset, empty, not text or unreadable), the default
// host's http form raised to https, always ending with "/".
std::string cloud_base_url();

// The configured user_key, trimmed; "" when none is set or the configuration cannot be read.
// The placeholder "0000" is returned as it is.
std::string bridge_user_key();

// The configured user_key as it is stored (not trimmed; "" when unset or not text); a failure
// when the configuration cannot be read.
Result<std::string> stored_user_key();

// Saves the key as the user's own: user_key set, is_guest false.
Status save_own_user_key(const std::string& key);

// The configuration's is_guest flag; false when it cannot be read.
bool configured_as_guest();

// The stored install id when it has at least 8 characters; otherwise a new random UUID, saved
// first. Fails only when that save fails. File work only.
Result<std::string> ensure_install_id();

// A random version 4 UUID in its 36-character lower-case form.
std::string new_uuid4();

// The configured key, or a guest key asked of the cloud for this install and saved; on failure
// a sentence for the user. A key longer than common::MAX_USER_KEY_BYTES is refused, not saved:
// no EA could register with it. With a key set, only file work; otherwise one request, over
// within deadline_seconds whatever the cloud does, plus the configuration saves, which wait for
// any other save in progress.
Result<std::string> ensure_guest_user_key(double timeout_seconds = DEFAULT_PROVISION_TIMEOUT,
                                          double deadline_seconds = PROVISION_DEADLINE_SECONDS);

// Said once beside a key when it has no Common Files folder to be mirrored into (no APPDATA and
// no Wine prefix, none of which is made up for it); nothing otherwise.
std::optional<std::string> user_key_mirror_note();

}  // namespace korvane::launcher

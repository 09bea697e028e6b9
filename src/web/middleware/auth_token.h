// The login token carried by the cookie "auth_rvk": a self-contained, AES-encrypted text that
// names the user and its own expiry, with a salted MD5 digest under the authentication key.
// The server keeps no session state: a token is checked against the key and the clock only.
//
// Plain text: saltHead-userId-expiry-digest-saltTail, where the salt is 8 random letters and
// digits, expiry is Unix seconds and digest is the MD5 of
// key[0..3) + " " + expiry + tag + userId + " " + key[3..16).
// The tag (global/login_secrets.h) is derived from the key and the password setting in
// force: a token carries it inside its digest, so a changed password or key ends every
// token issued before the change, while the token keeps its form and length.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "global/error.h"

namespace reelwick::web {

// The wall clock of tokens and share links: the current Unix time in whole seconds. The
// service is given one (tests pass their own) instead of reading the system clock itself.
using UnixClock = std::function<std::int64_t()>;

inline constexpr std::string_view kAuthCookieName = "auth_rvk";
inline constexpr std::int64_t kTokenLifetimeSeconds = 7'776'000;   // 90 days
inline constexpr std::int64_t kCookieLifetimeSeconds = 1'296'000;  // 15 days
inline constexpr std::int64_t kSingleUserId = 100;                 // the only user

// A token for user_id that expires at expiry (Unix seconds), bound to tag, encrypted under
// key (16 bytes for AES-128). Fails with the cipher's error when the key cannot be used.
Result<std::string> CreateAuthToken(std::string_view key, std::string_view tag,
                                    std::int64_t user_id, std::int64_t expiry);

// The user id of a valid token, or none. Valid means: it decrypts under key, has exactly five
// "-"-separated parts, a positive expiry not before now (the expiry second itself is still
// valid), a positive user id, and a hexadecimal digest (either letter case) equal to the one
// recomputed from the key, the expiry text, the tag and the user id text. The digests are
// compared without stopping at the first difference. The salt parts are not checked.
std::optional<std::int64_t> CheckAuthToken(std::string_view token, std::string_view key,
                                           std::string_view tag, std::int64_t now);

// Decimal integer (optional sign, digits only, within 64 bits), or none.
std::optional<std::int64_t> ParseDecimal(std::string_view text);

// Equality of two byte strings in time that depends only on their lengths.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace reelwick::web

// The two commands that change who may log in to the web library, writing the user's
// settings file (global/settings_file.h); a running program takes the change up within a
// second:
//   reelwick password     asks for a new web password and stores a salted scrypt hash of it
//                         as vidorra.password_hash (a plain vidorra.password is removed)
//   reelwick logout-all   draws a fresh authentication key (vidorra.authkey)
// Either one ends every login made before it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "global/error.h"

namespace reelwick::cli {

inline constexpr std::size_t kMinPasswordLength = 10;   // in characters
inline constexpr std::size_t kMaxPasswordLength = 100;  // what the login form accepts

// Why password cannot be the web password, or none: fewer than 10 or more than 100
// characters (UTF-8 code points), or not valid UTF-8.
std::optional<std::string> PasswordProblem(const std::string& password);

// Reads the new password: on a terminal it asks twice without echo and the two must match;
// otherwise it reads one line from standard input (without its line break).
Result<std::string> ReadNewPassword();

// `reelwick password`: reads, checks, hashes and stores. Returns the exit status (0 done,
// 1 refused or failed) after a line on standard output or standard error.
int ChangePassword();

// `reelwick logout-all`: the exit status, after a line that says what was done.
int LogoutAll();

}  // namespace reelwick::cli

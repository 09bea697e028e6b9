// Share codes: self-describing, time-limited codes that let a visitor without an account play
// one title. A code is the hexadecimal XOR (under the run-time XorKey) of
//   saltHead###digest###expiry###saltTail
// where digest = Md5TokenS(md5_key[0..3), expiry, "", library address, md5_key[3..32)) and the
// salt is 8 random letters and digits. With a 10-digit expiry the code has 118 characters.
// Both keys are made afresh at every start, so codes never outlive the run that issued them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "global/error.h"

namespace reelwick::web {

inline constexpr std::size_t kShareCodeLength = 118;

// The code for a title's library address ("/hls/<month>/<title>/") that expires at expiry
// (Unix seconds), under the run's two keys.
Result<std::string> MakeShareCode(std::string_view library_address, std::int64_t expiry,
                                  std::string_view md5_key, std::string_view xor_key);

// The digest part of a code for the given expiry text and library address.
Result<std::string> ShareDigest(std::string_view expiry_text, std::string_view library_address,
                                std::string_view md5_key);

// What a well-formed, unexpired code says.
struct ShareCodeParts {
  std::string digest;
  std::string expiry_text;
  std::int64_t expiry = 0;
};

// Decodes a code: exactly kShareCodeLength characters, hexadecimal, four "###"-separated
// parts, a decimal expiry not before now (the expiry second itself is still valid).
// None when any of these fails.
std::optional<ShareCodeParts> DecodeShareCode(std::string_view code, std::string_view xor_key,
                                              std::int64_t now);

}  // namespace reelwick::web

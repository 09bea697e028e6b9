// The web password as a salted scrypt hash (OpenSSL's EVP_PBE_scrypt), so that the settings
// file never holds the password itself. The stored text carries its own parameters, so that
// the cost can be raised later without making older hashes unreadable:
//
//   scrypt$ln=<log2 N>,r=<block size>,p=<parallelism>$<salt, Base64>$<hash, Base64>
//
// The default cost makes one check take a few tens of milliseconds on an ordinary machine:
// the login throttle already bounds online guessing; the hash protects a stolen file.
#pragma once

#include <string>
#include <string_view>

#include "global/error.h"

namespace reelwick::global {

struct ScryptParams {
  int log2_n = 0;  // N = 2^log2_n
  int r = 0;
  int p = 0;
};

// The cost of new hashes: N = 2^13, r = 8, p = 1 (8 MiB), about 40-50 ms per check on this
// two-core machine while it also builds, about half that when idle (bench/README.md).
inline constexpr ScryptParams kScryptDefault{13, 8, 1};

// A parsed stored hash.
struct PasswordHash {
  ScryptParams params;
  std::string salt;  // raw bytes
  std::string hash;  // raw bytes
};

// Hashes password with a fresh 16-byte salt into the stored form above.
Result<std::string> HashPassword(std::string_view password,
                                 const ScryptParams& params = kScryptDefault);

// Reads the stored form. Fails, saying what is wrong, on anything else, and on parameters
// outside sane bounds (log2 N 10..22, r 1..32, p 1..16, at most 1 GiB of memory, salt of
// at least 8 bytes, hash of 16 to 64 bytes), so that a damaged file cannot make every
// login take minutes.
Result<PasswordHash> ParsePasswordHash(std::string_view stored);

// Whether password matches; the comparison takes the same time however much matches.
bool CheckPassword(std::string_view password, const PasswordHash& stored);

}  // namespace reelwick::global

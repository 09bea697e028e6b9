#include "global/token.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "global/text.h"

namespace reelwick::global {

Result<const EVP_CIPHER*> AesCbcFor(std::string_view key) {
  switch (key.size()) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      return Error("crypto/aes: invalid key size " + std::to_string(key.size()));
  }
}

namespace {

constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kAesBlock = 16;

std::string OpenSslError(const char* what) {
  unsigned long code = ERR_get_error();
  char text[256] = {0};
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + (code != 0 ? std::string(": ") + text : std::string());
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Runs AES-CBC without OpenSSL's own padding (the callers pad and unpad themselves).
Result<std::string> AesCbc(const EVP_CIPHER* cipher, std::string_view key, std::string_view iv,
                           std::string_view input, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Error(OpenSslError("cipher context"));
  auto* k = reinterpret_cast<const unsigned char*>(key.data());
  auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypt ? 1 : 0) != 1) {
    return Error(OpenSslError("cipher init"));
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::string out(input.size() + kAesBlock, '\0');
  int written = 0;
  int tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + written, &tail) != 1) {
    return Error(OpenSslError("cipher"));
  }
  out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(tail));
  return out;
}

Result<std::string> Md5Raw(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) {
    return Error(OpenSslError("md5"));
  }
  return std::string(reinterpret_cast<char*>(digest), size);
}

std::string TokenText(std::string_view prefix, std::string_view expires, std::string_view ip,
                      std::string_view info, std::string_view suffix) {
  std::string text;
  text.reserve(prefix.size() + expires.size() + ip.size() + info.size() + suffix.size() + 2);
  text.append(prefix).append(" ").append(expires).append(ip).append(info).append(" ").append(
      suffix);
  return text;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Length of the valid UTF-8 sequence at data[i], or 0 when none starts there.
std::size_t Utf8SequenceLength(std::string_view data, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + need > data.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < need; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return need;
}

}  // namespace

std::int64_t GenRand(std::int64_t min, std::int64_t max) {
  static std::mutex mutex;
  static std::mt19937_64 generator;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::lock_guard lock(mutex);
  generator.seed(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  std::uniform_int_distribution<std::uint64_t> draw(
      0, static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min));
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(min) + draw(generator));
}

Result<std::string> Md5String(std::string_view plaintext) {
  Result<std::string> raw = Md5Raw(plaintext);
  if (!raw) return raw.error();
  return HexEncode(*raw);
}

Result<std::string> RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return Error(OpenSslError("crypto/rand"));
  }
  return out;
}

Result<std::string> SaltE(std::size_t length) {
  std::string out;
  out.reserve(length);
  // Rejection sampling keeps every character equally likely: 248 = 4 * 62.
  while (out.size() < length) {
    auto bytes = RandomBytes(length - out.size() + 8);
    if (!bytes) return bytes.error();
    for (unsigned char b : *bytes) {
      if (b < 248 && out.size() < length) out.push_back(kAlphabet[b % 62]);
    }
  }
  return out;
}

Result<std::string> Md5TokenS(std::string_view prefix, std::string_view expires,
                              std::string_view ip, std::string_view info, std::string_view suffix) {
  Result<std::string> raw = Md5TokenB(prefix, expires, ip, info, suffix);
  if (!raw) return raw.error();
  return HexEncode(*raw);
}

Result<std::string> Md5TokenB(std::string_view prefix, std::string_view expires,
                              std::string_view ip, std::string_view info, std::string_view suffix) {
  return Md5Raw(TokenText(prefix, expires, ip, info, suffix));
}

std::string XorEncode(std::string_view data, std::string_view key) {
  std::string mixed(data);
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] ^= key[i % key.size()];
  return HexEncode(mixed);
}

std::string XorDecode(std::string_view encoded, std::string_view key) {
  std::string bytes;
  if (!HexDecode(encoded, bytes)) return std::string(kBadXor);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= key[i % key.size()];
  return bytes;
}

Result<std::string> AesEncrypt(std::string_view plain_text, std::string_view key) {
  auto cipher = AesCbcFor(key);
  if (!cipher) return cipher.error();
  auto iv = RandomBytes(kAesBlock);
  if (!iv) return iv.error();
  auto sealed = AesCbc(*cipher, key, *iv, PKCS7Padding(plain_text, kAesBlock), true);
  if (!sealed) return sealed.error();
  return Base64Encode(*iv + *sealed);
}

Result<std::string> AesDecrypt(std::string_view cipher_text, std::string_view key) {
  auto raw = Base64Decode(cipher_text);
  if (!raw) return raw.error();
  auto cipher = AesCbcFor(key);
  if (!cipher) return cipher.error();
  if (raw->size() < kAesBlock) return Error("ciphertext too short");
  std::string_view body = std::string_view(*raw).substr(kAesBlock);
  if (body.size() % kAesBlock != 0) {
    return Error("crypto/cipher: input not full blocks");
  }
  auto plain = AesCbc(*cipher, key, std::string_view(*raw).substr(0, kAesBlock), body, false);
  if (!plain) return plain.error();
  if (hasInvalidUTF8(*plain)) return Error("decryption failed: invalid key");
  std::size_t length = plain->size();
  std::size_t pad = length ? static_cast<unsigned char>(plain->back()) : 0;
  if (length <= 1 || pad >= length) return std::string();
  plain->resize(length - pad);
  return std::move(plain).value();
}

std::string PKCS7Padding(std::string_view data, int block_size) {
  std::size_t block = static_cast<std::size_t>(block_size);
  std::size_t pad = block - data.size() % block;
  std::string out(data);
  out.append(pad, static_cast<char>(pad));
  return out;
}

bool hasInvalidUTF8(std::string_view data) {
  for (std::size_t i = 0; i < data.size();) {
    std::size_t length = Utf8SequenceLength(data, i);
    if (length == 0) return true;
    i += length;
  }
  return false;
}

Result<std::vector<std::string>> GetSuffixFiles(std::string dir, std::string_view suffix) {
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
  if (!handle) return Error("open " + dir + ": " + ErrnoText(errno));
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder (links not followed)
  errno = 0;
  while (dirent* entry = readdir(handle.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::move(name), is_dir);
  }
  if (errno != 0) return Error("readdirent " + dir + ": " + ErrnoText(errno));
  handle.reset();
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> files;
  for (const auto& [name, is_dir] : entries) {
    std::string path = dir + "/" + name;
    if (is_dir) {
      auto nested = GetSuffixFiles(path, suffix);
      if (!nested) return nested.error();
      files.insert(files.end(), nested->begin(), nested->end());
    } else if (name.size() >= suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      files.push_back(std::move(path));
    }
  }
  return files;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0x0F];
  }
  return out;
}

bool HexDecode(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.assign(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = HexDigitValue(hex[2 * i]);
    int lo = HexDigitValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return true;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  // OpenSSL's block decoder is lenient about whitespace and padding; check the strict
  // standard form first so that errors name the offending position.
  auto illegal = [](std::size_t at) {
    return Error("illegal base64 data at input byte " + std::to_string(at));
  };
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      if (i + 2 < text.size() || (i + 2 == text.size() && text[i + 1] != '=') || i % 4 < 2) {
        return illegal(i);
      }
      ++padding;
    } else if (Base64Value(text[i]) < 0) {
      return illegal(i);
    }
  }
  if (text.size() % 4 != 0) return illegal(text.size() / 4 * 4);
  std::string out(text.size() / 4 * 3, '\0');
  int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (written < 0) return illegal(0);
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

}  // namespace reelwick::global

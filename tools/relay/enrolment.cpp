/*
 * Keeps the list of nodes and the secrets that prove their IDs. At start-up LoadNodes reads the
 * file and ParseNodes checks it, so one bad line fails the whole load. For each control
 * connection, BearerToken cuts the token out of the header and NodeOfToken looks it up in the
 * loaded list. Enroll works on the file alone: it parses what is there by the same rules, then
 * appends a line, which a running relay does not see because it loads the list once.
 */
#include "enrolment.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "global/text.h"
#include "global/token.h"

namespace reelwick::relay {
namespace {

constexpr std::size_t kShortestToken = 16;
constexpr std::size_t kLongestToken = 256;

bool IsTokenText(std::string_view token) {
  if (token.size() < kShortestToken || token.size() > kLongestToken) return false;
  for (char c : token) {
    // Bytes above 127 fail either way: a signed char makes them negative, an unsigned one puts
    // them above '~'.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest Sha256(std::string_view text) {
  Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

}  // namespace

bool IsEnrollableId(std::string_view id) {
  if (id.empty() || id.size() > 63) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<std::vector<EnrolledNode>> ParseNodes(std::string_view text) {
  std::vector<EnrolledNode> nodes;
  int number = 0;
  for (std::string_view line : global::Split(text, "\n")) {
    // Counted before blank and comment lines are skipped, so that the number in an error matches
    // the one an editor shows.
    ++number;
    line = global::Trim(line);
    if (line.empty() || line.front() == '#') continue;
    auto space = line.find_first_of(" \t");
    std::string_view id = line.substr(0, space);
    // Only the first gap separates the fields. In "cam1 abc def" the token becomes "abc def",
    // which IsTokenText refuses for its space; a line with an ID alone gives an empty token,
    // refused for its length.
    std::string_view token =
        space == std::string_view::npos ? std::string_view() : global::Trim(line.substr(space));
    std::string where = "line " + std::to_string(number) + ": ";
    if (!IsEnrollableId(id)) {
      return Error(where +
                   "expected \"<id> <token>\" with an ID of lower-case letters, digits "
                   "and \"-\"");
    }
    if (!IsTokenText(token)) {
      return Error(where + "the token must be 16 to 256 visible characters without spaces");
    }
    for (const auto& node : nodes) {
      if (node.id == id) return Error(where + "node " + std::string(id) + " is enrolled twice");
    }
    // The views point into the caller's text, so the node gets its own copies.
    nodes.push_back({std::string(id), std::string(token)});
  }
  return nodes;
}

Result<std::vector<EnrolledNode>> LoadNodes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("--nodes " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  // An empty file inserts nothing and sets only the output stream's fail bit; the text stays empty
  // and parses to no nodes.
  text << in.rdbuf();
  auto nodes = ParseNodes(text.str());
  if (!nodes) return Error("--nodes " + path + ": " + nodes.error().message());
  return nodes;
}

std::optional<std::string> NodeOfToken(const std::vector<EnrolledNode>& nodes,
                                       std::string_view token) {
  // Digests have one length whatever the token's, so every comparison takes the same time.
  const Digest offered = Sha256(token);
  // The loop runs on after a match, and the empty token is turned away only after it, so the time
  // does not tell where or whether an entry matched.
  std::optional<std::string> found;
  for (const auto& node : nodes) {
    const Digest expected = Sha256(node.token);
    if (CRYPTO_memcmp(offered.data(), expected.data(), offered.size()) == 0) found = node.id;
  }
  if (token.empty()) return std::nullopt;
  return found;
}

// Returns a view into the header value, which must outlive it. "BEARER abc" matches in its first
// seven characters, whatever their case, and gives "abc".
std::string_view BearerToken(std::string_view authorization) {
  authorization = global::Trim(authorization);
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() <= kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = authorization[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return {};
  }
  return global::Trim(authorization.substr(kScheme.size()));
}

Result<std::string> Enroll(const std::string& path, const std::string& id) {
  if (!IsEnrollableId(id)) {
    return Error("\"" + id + "\" is no node ID: use lower-case letters, digits and \"-\"");
  }
  std::string existing;
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened here counts as having no nodes yet; the open for writing below
  // creates it or reports the reason.
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    existing = text.str();
    auto nodes = ParseNodes(existing);
    if (!nodes) return Error(path + ": " + nodes.error().message());
    for (const auto& node : *nodes) {
      if (node.id == id) return Error("node " + id + " is enrolled in " + path + " already");
    }
  }
  auto token = global::SaltE(kTokenLength);
  if (!token) return token.error();
  std::string line = id + " " + *token + "\n";
  // A last line without its line end must not run into the new one.
  std::string bytes = (existing.empty() || existing.back() == '\n' ? "" : "\n") + line;
  // The mode applies only when the file is created; an existing one keeps its permissions.
  // O_APPEND puts the bytes at the end even if the file has grown since it was read.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return Error(path + ": " + std::strerror(errno));
  bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // close may overwrite errno, so the reason for a failed write is kept first.
  int saved = errno;
  ::close(fd);
  if (!written) return Error(path + ": " + std::strerror(saved));
  return line;
}

}  // namespace reelwick::relay

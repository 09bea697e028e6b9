// The enrolled nodes: the file given with --nodes holds one "<id> <token>" line per node
// that may connect ("#" starts a comment line; blank lines are skipped). A node proves its
// ID with the token in the "Authorization: Bearer <token>" header of its control
// connection's upgrade. Tokens are secrets: they are compared in constant time and never
// logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "global/error.h"

namespace reelwick::relay {

struct EnrolledNode {
  std::string id;
  std::string token;
};

// Length of the tokens that Enroll makes.
inline constexpr std::size_t kTokenLength = 32;

// An ID that may be enrolled: 1 to 63 lower-case letters, digits or "-", so that it is also
// a host-name label (a public ID is 32 hexadecimal digits).
bool IsEnrollableId(std::string_view id);

// Reads the file's text. Fails, naming the line, on a malformed line or ID, a token shorter
// than 16 characters, or an ID given twice.
Result<std::vector<EnrolledNode>> ParseNodes(std::string_view text);
Result<std::vector<EnrolledNode>> LoadNodes(const std::string& path);

// The ID whose token this is; none for any other text. Takes the same time whichever entry
// matches, or none.
std::optional<std::string> NodeOfToken(const std::vector<EnrolledNode>& nodes,
                                       std::string_view token);

// The bearer token of an Authorization header value ("Bearer <token>"); empty otherwise.
std::string_view BearerToken(std::string_view authorization);

// Appends "<id> <fresh token>" to the file (created readable by its owner only) and
// returns that line. Fails when the ID is malformed or enrolled already, or the file
// cannot be read or written.
Result<std::string> Enroll(const std::string& path, const std::string& id);

}  // namespace reelwick::relay

// Request-target helpers: percent-decoding, path normalisation, query parsing, and the
// check that keeps static lookups inside their folder. Internal to the framework.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "global/text.h"

namespace reelwick::web::http::detail {

// Decodes %XX escapes (and '+' as a space when plus_is_space). None when an escape is
// malformed ("%4", "%zz").
using global::PercentDecode;

// A request target taken apart.
struct Target {
  std::vector<std::string> segments;  // decoded, non-empty path segments in order
  std::string path;                   // "/" + segments joined by "/"
  bool trailing_slash = false;        // the raw path ended in "/" and is not "/"
  std::string query;                  // raw text after '?', without it
};

// Splits and decodes a request target in origin form ("/a/b?x") or absolute form
// ("http://host/a/b?x"). Runs of "/" count as one, trailing "/" are dropped. None when the
// target is not a path, an escape is malformed, or the decoded path holds a NUL byte.
std::optional<Target> ParseTarget(std::string_view target);

// Decoded name/value pairs of a query string; malformed pairs are skipped.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

// The path split at "/" into non-empty parts.
std::vector<std::string_view> SplitPath(std::string_view path);

// True when rest (a decoded path below a static folder, "" or starting with "/") names
// something inside that folder: no "." or ".." segment and no NUL byte. Any other byte is
// part of a file name (':' and '\\' included). Symbolic links are the file opener's concern.
bool IsContainedPath(std::string_view rest);

// Whether text starts with prefix, ASCII letters compared without regard to case.
bool IStartsWith(std::string_view text, std::string_view prefix);

// '*'-wildcard match ('*' matches any run, "/" included), ignoring ASCII letter case. A
// pattern ending in "/*" also matches its part before "/*".
bool WildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace reelwick::web::http::detail

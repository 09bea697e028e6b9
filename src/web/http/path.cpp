#include "web/http/path.h"

#include <cctype>

#include "global/text.h"

namespace reelwick::web::http::detail {
namespace {}  // namespace

std::optional<Target> ParseTarget(std::string_view target) {
  Target result;
  std::string_view raw = target;
  if (auto hash = raw.find('#'); hash != std::string_view::npos) raw = raw.substr(0, hash);
  if (auto q = raw.find('?'); q != std::string_view::npos) {
    result.query = std::string(raw.substr(q + 1));
    raw = raw.substr(0, q);
  }
  // Absolute form: drop scheme and authority.
  if (IStartsWith(raw, "http://") || IStartsWith(raw, "https://")) {
    raw = raw.substr(raw.find("//") + 2);
    auto slash = raw.find('/');
    raw = slash == std::string_view::npos ? std::string_view("/") : raw.substr(slash);
  }
  if (raw.empty() || raw.front() != '/') return std::nullopt;
  for (std::string_view part : SplitPath(raw)) {
    auto decoded = PercentDecode(part);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    result.path += '/';
    result.path += *decoded;
    result.segments.push_back(std::move(*decoded));
  }
  if (result.path.empty()) result.path = "/";
  result.trailing_slash = raw.size() > 1 && raw.back() == '/' && result.path != "/";
  return result;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto name = PercentDecode(pair.substr(0, eq), true);
    auto value = PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (name && value) out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > i) parts.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}

bool IsContainedPath(std::string_view rest) {
  // Every other byte, ':' and '\\' among them, is an ordinary character of a Linux name.
  if (rest.find('\0') != std::string_view::npos) return false;
  for (std::string_view part : SplitPath(rest)) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

bool IStartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         global::EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool WildcardMatch(std::string_view pattern, std::string_view text) {
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == "/*" &&
      global::EqualsIgnoreCase(pattern.substr(0, pattern.size() - 2), text)) {
    return true;
  }
  // Iterative glob with backtracking to the last '*'.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && global::LowerChar(pattern[p]) == global::LowerChar(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace reelwick::web::http::detail

#include "web/http/file_plan.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "global/token.h"
#include "packed/pack.h"
#include "web/http/http_date.h"
#include "web/http/mime.h"
#include "web/http/range.h"

namespace reelwick::web::http::detail {
namespace {

// Pack files and library files are revalidated on every use: their addresses stay the same
// when their content changes, so a copy kept without asking could be stale.
constexpr std::string_view kRevalidate = "no-cache";

// True when the If-None-Match list names etag ("*" names any). Weak comparison, as the
// header asks: a W/ prefix on the client's tag is ignored.
bool NoneMatchHits(std::string_view header, std::string_view etag) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t comma = header.find(',', at);
    if (comma == std::string_view::npos) comma = header.size();
    std::string_view item = header.substr(at, comma - at);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == "*") return true;
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);
    if (item == etag) return true;
    at = comma + 1;
  }
  return false;
}

FilePlan NotModified(FilePlan plan, Response& res) {
  plan.status = 304;
  plan.length = 0;
  plan.has_body = false;
  // Metadata of the representation stays with the copy in the client's cache.
  res.RemoveHeader("Content-Type");
  res.RemoveHeader("Content-Encoding");
  return plan;
}

}  // namespace

Validators DiskValidators(std::uint64_t size, std::chrono::system_clock::time_point modified) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
  char tag[64];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(nanos));
  return {tag, modified};
}

Validators PackValidators(std::string_view path, std::string_view bytes) {
  if (auto record = packed::RecordOf(path)) {
    return {"\"" + std::string(record->md5) + "\"", record->built};
  }
  // Keyed by the bytes' address: a pack's bytes never move, and a replaced pack stays alive.
  static std::mutex mutex;
  static std::map<const char*, std::string> tags;
  static const auto served_since =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::lock_guard lock(mutex);
  auto found = tags.find(bytes.data());
  if (found == tags.end()) {
    // MD5 fails only when OpenSSL cannot run it; the size then still tells versions apart
    // well enough for a pack that changes only with a new build.
    auto digest = global::Md5String(bytes);
    std::string tag = digest ? *digest : "size-" + std::to_string(bytes.size());
    found = tags.emplace(bytes.data(), "\"" + tag + "\"").first;
  }
  return {found->second, served_since};
}

FilePlan PlanFile(const Request& req, Response& res, std::string_view name, std::uint64_t size,
                  const Validators& validators) {
  const auto& modified = validators.modified;
  FilePlan plan;
  plan.length = size;
  plan.has_body = req.method != "HEAD";
  if (!res.Header("Content-Type")) res.SetContentType(ContentTypeFor(name));

  // A status chosen by a handler (e.g. the not-found page) is kept with the whole file.
  if (res.Status() != 0 && res.Status() != 200) {
    plan.status = res.Status();
    return plan;
  }

  std::string last_modified;
  if (modified) {
    last_modified = FormatHttpDate(*modified);
    res.SetHeader("Last-Modified", last_modified);
  }
  const std::string& etag = validators.etag;
  if (!etag.empty()) res.SetHeader("ETag", etag);
  if (!res.Header("Cache-Control")) res.SetHeader("Cache-Control", kRevalidate);
  res.SetHeader("Accept-Ranges", "bytes");
  bool conditional_method = req.method == "GET" || req.method == "HEAD";
  if (!conditional_method) return plan;

  if (auto none_match = req.Header("If-None-Match")) {
    if (!etag.empty() && NoneMatchHits(*none_match, etag)) return NotModified(plan, res);
  } else if (auto since = req.Header("If-Modified-Since"); since && modified) {
    auto since_time = ParseHttpDate(*since);
    auto modified_seconds = std::chrono::floor<std::chrono::seconds>(*modified);
    if (since_time && modified_seconds <= *since_time) return NotModified(plan, res);
  }

  auto range_header = req.Header("Range");
  if (!range_header) return plan;
  // If-Range with a tag or date other than this file's: the file changed, send it whole.
  if (auto if_range = req.Header("If-Range")) {
    const bool is_tag = if_range->starts_with('"') || if_range->starts_with("W/");
    const bool same =
        is_tag ? (!etag.empty() && *if_range == etag) : (modified && *if_range == last_modified);
    if (!same) return plan;
  }
  RangeDecision decision = DecideRange(*range_header, size);
  switch (decision.kind) {
    case RangeKind::kWhole:
      break;
    case RangeKind::kPartial:
      plan.status = 206;
      plan.offset = decision.range.first;
      plan.length = decision.range.length;
      res.SetHeader("Content-Range", "bytes " + std::to_string(plan.offset) + "-" +
                                         std::to_string(plan.offset + plan.length - 1) + "/" +
                                         std::to_string(size));
      break;
    case RangeKind::kUnsatisfiable:
      plan.status = 416;
      plan.length = 0;
      plan.has_body = false;
      res.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      break;
  }
  return plan;
}

}  // namespace reelwick::web::http::detail

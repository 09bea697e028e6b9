#include "web/http/file_plan.h"

#include <string>

#include "web/http/http_date.h"
#include "web/http/mime.h"
#include "web/http/range.h"

namespace reelwick::web::http::detail {

FilePlan PlanFile(const Request& req, Response& res, std::string_view name, std::uint64_t size,
                  std::optional<std::chrono::system_clock::time_point> modified) {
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
  res.SetHeader("Accept-Ranges", "bytes");
  bool conditional_method = req.method == "GET" || req.method == "HEAD";
  if (!conditional_method) return plan;

  if (auto since = req.Header("If-Modified-Since");
      since && modified && !req.Header("If-None-Match")) {
    auto since_time = ParseHttpDate(*since);
    auto modified_seconds = std::chrono::floor<std::chrono::seconds>(*modified);
    if (since_time && modified_seconds <= *since_time) {
      plan.status = 304;
      plan.length = 0;
      plan.has_body = false;
      res.RemoveHeader("Content-Type");
      return plan;
    }
  }

  auto range_header = req.Header("Range");
  if (!range_header) return plan;
  // If-Range with a date other than this file's: the file changed, send it whole.
  if (auto if_range = req.Header("If-Range");
      if_range && (!modified || *if_range != last_modified)) {
    return plan;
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

// How a file is answered: status (200/206/304/416, or a status a handler set), the byte
// range to send and the headers that go with it (ETag, Last-Modified, Cache-Control,
// Accept-Ranges, Content-Range, Content-Type). Shared by disk and pack files; internal to
// the framework.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/http/request.h"
#include "web/http/response.h"

namespace reelwick::web::http::detail {

struct FilePlan {
  int status = 200;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // bytes of the body (also the Content-Length)
  bool has_body = true;      // false for 304 and for HEAD
};

// What tells a cached copy of a file from the current one.
struct Validators {
  std::string etag;  // a strong entity tag, quotes included; empty: none
  std::optional<std::chrono::system_clock::time_point> modified;
};

// Disk files: a strong tag from size and modification time (nanoseconds), and that time.
Validators DiskValidators(std::uint64_t size, std::chrono::system_clock::time_point modified);
// Pack files: the digest and build time the build recorded for the file at path. A file
// without a record gets a digest computed once per file and pack, and the time the pack was
// first served from (the pack does not change while it runs).
Validators PackValidators(std::string_view path, std::string_view bytes);

// Decides the answer for a file of size bytes named name (for its content type) with the
// given validators, and sets the matching headers on res. If-None-Match is answered before
// If-Modified-Since, which is only looked at without it.
FilePlan PlanFile(const Request& req, Response& res, std::string_view name, std::uint64_t size,
                  const Validators& validators);

}  // namespace reelwick::web::http::detail

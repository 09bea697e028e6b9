// How a file is answered: status (200/206/304/416, or a status a handler set), the byte
// range to send and the headers that go with it (Last-Modified, Accept-Ranges,
// Content-Range, Content-Type). Shared by disk and pack files; internal to the framework.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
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

// Decides the answer for a file of size bytes named name (for its content type) with the
// given modification time (none for pack files), and sets the matching headers on res.
FilePlan PlanFile(const Request& req, Response& res, std::string_view name, std::uint64_t size,
                  std::optional<std::chrono::system_clock::time_point> modified);

}  // namespace reelwick::web::http::detail

#include "web/http/response.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "global/text.h"
#include "web/http/http_date.h"
#include "web/http/path.h"

namespace reelwick::web::http {
namespace {

// Keeps the bytes allowed in a cookie value (RFC 6265 cookie-octet).
std::string CookieValue(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    bool allowed = c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) ||
                   (c >= 0x3C && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
    if (allowed) out.push_back(static_cast<char>(c));
  }
  return out;
}

// Attribute values must not break out of their attribute.
std::string AttributeValue(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if (c >= 0x20 && c != 0x7F && c != ';') out.push_back(static_cast<char>(c));
  }
  return out;
}

// Header values must not carry line breaks (response splitting).
std::string HeaderValue(std::string_view value) {
  std::string out(value);
  out.erase(std::remove_if(out.begin(), out.end(),
                           [](char c) { return c == '\r' || c == '\n' || c == '\0'; }),
            out.end());
  return out;
}

}  // namespace

void Response::SetHeader(std::string_view name, std::string_view value) {
  RemoveHeader(name);
  AddHeader(name, value);
}

void Response::AddHeader(std::string_view name, std::string_view value) {
  headers_.emplace_back(HeaderValue(name), HeaderValue(value));
}

void Response::RemoveHeader(std::string_view name) {
  std::erase_if(headers_, [&](const auto& h) { return global::EqualsIgnoreCase(h.first, name); });
}

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (global::EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

void Response::Write(std::string_view text) {
  if (shared_body_) {
    body_ = *shared_body_;
    shared_body_.reset();
    encoded_.reset();
  }
  body_.append(text);
}

void Response::SetBody(std::string body) {
  shared_body_.reset();
  encoded_.reset();
  body_ = std::move(body);
}

void Response::SetSharedBody(std::shared_ptr<const std::string> body) {
  body_.clear();
  encoded_.reset();
  shared_body_ = std::move(body);
}

void Response::SetEncodedBody(std::shared_ptr<const EncodedText> body) {
  // The plain text shares the forms' ownership, so whoever takes the body keeps them alive.
  SetSharedBody(std::shared_ptr<const std::string>(body, &body->plain));
  encoded_ = std::move(body);
}

std::string_view Response::TakeBody(std::string& owned, std::shared_ptr<const std::string>& owner) {
  if (shared_body_) {
    owner = std::move(shared_body_);
    return *owner;
  }
  owned = std::move(body_);
  body_.clear();
  return owned;
}

void Response::ClearBody() {
  body_.clear();
  shared_body_.reset();
  encoded_.reset();
  file_ = {};
}

void Response::SetCookie(const Cookie& cookie) {
  std::string line = AttributeValue(CookieValue(cookie.name)) + "=" + CookieValue(cookie.value);
  if (!cookie.path.empty()) line += "; Path=" + AttributeValue(cookie.path);
  if (!cookie.domain.empty()) line += "; Domain=" + AttributeValue(cookie.domain);
  if (cookie.expires) line += "; Expires=" + detail::FormatHttpDate(*cookie.expires);
  if (cookie.max_age) line += "; Max-Age=" + std::to_string(*cookie.max_age);
  if (cookie.http_only) line += "; HttpOnly";
  if (cookie.secure) line += "; Secure";
  if (!cookie.same_site.empty()) line += "; SameSite=" + AttributeValue(cookie.same_site);
  AddHeader("Set-Cookie", line);
}

void Response::Redirect(std::string_view location, int status) {
  ClearBody();
  status_ = status;
  SetHeader("Location", location);
}

void Response::WriteJson(const nlohmann::json& value) {
  file_ = {};
  // Invalid UTF-8 in a value is replaced rather than failing the whole answer.
  shared_body_.reset();
  encoded_.reset();
  body_ = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  SetContentType("application/json");
}

void Response::ServeFileBeneath(std::string root, std::string relative) {
  ClearBody();
  std::string path = root + relative;
  file_ = {FileSource::Kind::kDisk, std::move(path), std::move(root), std::move(relative)};
}

void Response::ServePackFile(std::string pack_path) {
  ClearBody();
  file_ = {FileSource::Kind::kPack, std::move(pack_path), {}, {}};
}

}  // namespace reelwick::web::http

// The answer a handler builds: status, headers, body, cookies, redirects, JSON, and files
// served from disk or from the resource pack. Nothing is sent until the request's chain
// has finished; the server then adds the "Server" and trace-id headers and writes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/http/encoded_text.h"

namespace reelwick::web::http {

// A Set-Cookie header. Values are written as given; the characters that cannot appear
// in a cookie value (control characters, space, '"', ',', ';', '\\') are dropped.
struct Cookie {
  std::string name;
  std::string value;
  std::string path = "/";  // empty: no Path attribute
  std::string domain;      // empty: no Domain attribute
  // Expires attribute (written in HTTP date form); none: a session cookie.
  std::optional<std::chrono::system_clock::time_point> expires;
  // Max-Age attribute in seconds; none: not written.
  std::optional<std::int64_t> max_age;
  bool http_only = false;
  bool secure = false;
  std::string same_site;  // "Strict", "Lax", "None"; empty: not written
};

// What the response's body comes from when it is not the text buffer.
struct FileSource {
  enum class Kind { kNone, kDisk, kPack };
  Kind kind = Kind::kNone;
  std::string path;  // a disk path, or a resource pack path ("resource/public/x.js")
  // For a disk file served from below a folder: that folder, and path's part below it
  // ("/2025-04/Film/vidorra.m3u8"), opened without following symbolic links. Empty root:
  // path is opened as it is.
  std::string root;
  std::string relative;
};

class Response {
 public:
  // Status code; 0 while unset. An unset status is sent as 200 when something was
  // written, served or the route handler ran, and as 404 otherwise.
  int Status() const { return status_; }
  void SetStatus(int status) { status_ = status; }

  // Replaces every header of that name (compared without regard to case).
  void SetHeader(std::string_view name, std::string_view value);
  // Adds one more header of that name.
  void AddHeader(std::string_view name, std::string_view value);
  void RemoveHeader(std::string_view name);
  // The first header of that name, or none.
  std::optional<std::string> Header(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }
  // Shorthand for SetHeader("Content-Type", type).
  void SetContentType(std::string_view type) { SetHeader("Content-Type", type); }

  // Appends to the body. Without a Content-Type the server sends
  // "text/plain; charset=utf-8".
  void Write(std::string_view text);
  // Replaces the body.
  void SetBody(std::string body);
  // Replaces the body with text shared with other answers (a page rendered once): it is
  // sent from there, never copied.
  void SetSharedBody(std::shared_ptr<const std::string> body);
  // The same for a text kept with its compressed forms: the server sends the form that the
  // client accepts, as it stands.
  void SetEncodedBody(std::shared_ptr<const EncodedText> body);
  // The kept compressed forms of the body, if it was set by SetEncodedBody; still readable
  // after TakeBody, whose owner keeps them alive.
  const EncodedText* Encoded() const { return encoded_.get(); }
  const std::string& Body() const { return shared_body_ ? *shared_body_ : body_; }
  // The body for sending: the shared text when there is one (owner set), else the body
  // moved into owned. Leaves the response's body empty.
  std::string_view TakeBody(std::string& owned, std::shared_ptr<const std::string>& owner);
  // Empties the body and forgets any file to serve (headers and cookies stay).
  void ClearBody();

  // Adds a Set-Cookie header.
  void SetCookie(const Cookie& cookie);

  // Status (302 unless given) and Location; the body is emptied.
  void Redirect(std::string_view location, int status = 302);

  // Replaces the body with the JSON text of value and sets the Content-Type
  // "application/json". The status is not changed. nlohmann::json writes object members
  // sorted by name; an answer whose member order matters (the API envelope) writes its
  // text itself with SetBody (e.g. from an nlohmann::ordered_json).
  void WriteJson(const nlohmann::json& value);

  // Serves the file at relative below root (see FileSource) once the chain has finished, as
  // a file server does: HEAD,
  // Range (one range; 206/416), If-Modified-Since (304), Last-Modified, Content-Type by
  // the file's extension unless a Content-Type header is already set, the body sent with
  // sendfile(2) without reading the file into memory. A missing file answers 404 (so
  // the 404 handler runs); a folder answers 403. The body buffer is discarded. With no
  // status set (or 200) the file server picks 200/206/304/416; any other status set
  // before (e.g. by a status handler) is kept and the whole file is sent. No symbolic link
  // below root is followed; one is answered as a missing file.
  void ServeFileBeneath(std::string root, std::string relative);
  // The same for a file of the resource pack (path relative to the pack's root, such as
  // "resource/public/html/404.html"); no Last-Modified.
  void ServePackFile(std::string pack_path);
  const FileSource& File() const { return file_; }

 private:
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  std::shared_ptr<const std::string> shared_body_;
  std::shared_ptr<const EncodedText> encoded_;  // set with shared_body_ pointing into it
  FileSource file_;
};

}  // namespace reelwick::web::http

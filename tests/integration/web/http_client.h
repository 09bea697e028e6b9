// A small blocking HTTP client on libcurl for the web service tests: one request, the whole
// answer. Paths are sent exactly as written (no "." or ".." folding), so tests can send
// traversal attempts as an attacker would.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reelwick::web::testing {

// Turns a Call into one libcurl transfer and gathers what comes back in an Answer. HttpClient
// holds only the loopback base address; Send makes and frees an easy handle for each request, so
// no cookie or connection carries over between calls. The two static callbacks run inside
// curl_easy_perform and fill the body and header list of the Answer that Send is building. A
// failed transfer leaves status 0 and puts its reason in error.
struct Answer {
  long status = 0;
  // Kept in order of arrival, with a repeated name as separate entries.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;  // the transfer's failure, when status is 0

  // The first header of that name (case-insensitive), or none.
  std::optional<std::string> Header(std::string name) const {
    // Lowers a copy. The unsigned char parameter keeps bytes above 127 from reaching tolower as
    // negative numbers, which is undefined.
    auto lower = [](std::string s) {
      std::transform(s.begin(), s.end(), s.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      return s;
    };
    for (const auto& [key, value] : headers) {
      if (lower(key) == lower(name)) return value;
    }
    return std::nullopt;
  }
  std::vector<std::string> HeaderValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) values.push_back(value);
    }
    return values;
  }
};

struct Call {
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
};

class HttpClient {
 public:
  explicit HttpClient(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  Answer Send(const Call& call) const {
    Answer answer;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return answer;
    std::string url = base_ + call.path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    // CUSTOMREQUEST changes only the method word; without NOBODY libcurl would wait for a body
    // that a HEAD answer does not send.
    if (call.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (call.body) {
      // libcurl keeps this pointer and does not copy, so call.body must stay alive until the
      // transfer ends. The explicit size lets a body hold zero bytes.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body->size()));
    }
    curl_slist* list = nullptr;
    for (const auto& header : call.headers) list = curl_slist_append(list, header.c_str());
    if (call.body) list = curl_slist_append(list, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &WriteHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    } else {
      answer.error = curl_easy_strerror(result);
    }
    // libcurl reads the list during the transfer, so it is freed only afterwards.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return answer;
  }

  Answer Get(const std::string& path, std::vector<std::string> headers = {}) const {
    return Send(Call{"GET", path, std::move(headers), std::nullopt});
  }
  Answer Post(const std::string& path, const std::string& body,
              std::vector<std::string> headers = {}) const {
    return Send(Call{"POST", path, std::move(headers), body});
  }

 private:
  // Returning fewer bytes than were handed over would make libcurl abort the transfer.
  static size_t WriteBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }
  static size_t WriteHeader(char* data, size_t size, size_t count, void* out) {
    std::string line(data, size * count);
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(out);
    if (line.rfind("HTTP/", 0) == 0) headers->clear();  // a new answer (after 100 Continue)
    // Splits at the first colon only, so "Location: /a:b" gives "Location" and "/a:b". The closing
    // blank line has no colon and adds nothing.
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      headers->emplace_back(line.substr(0, colon), value);
    }
    return size * count;
  }

  std::string base_;
};

}  // namespace reelwick::web::testing

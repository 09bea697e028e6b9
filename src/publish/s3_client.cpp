/*
 * Talks to an S3-compatible store over libcurl: it lists, deletes, inspects and uploads objects,
 * whole or in parts. Each public operation fills an HttpRequest, which Impl signs, sends and hands
 * back as an HttpResponse; the XML or headers of that answer are then turned into results. The
 * payload hash must be known before sending because the signature covers it, so a file is read
 * once for hashing and again for sending. Clients hold only their options; the curl handle belongs
 * to the calling thread and is reset before each request. Failures come back as Error values, with
 * the store's own message where it gave one.
 */
#include "publish/s3_client.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pugixml.hpp>
#include <string_view>

#include "global/sigv4.h"
#include "global/text.h"
#include "global/token.h"

namespace reelwick::publish {

using global::AmzDateNow;
using global::CanonicalQuery;
using global::NameValues;
using global::Sha256FileHex;
using global::Sha256Hex;
using global::Sign;
using global::Signed;
using global::SigningInput;
using global::SigningScope;
using global::UriEncode;

namespace {

// Listing pages and error documents are small; anything larger is not an S3 answer.
constexpr std::size_t kMaxResponseBytes = 16u << 20;
// Bounds the connection phase alone. No limit is set on the whole transfer, so a large upload over
// a slow line may take as long as it needs.
constexpr long kConnectTimeoutSeconds = 30;
// The hash signed for requests without a body, such as GET and HEAD. A request that has a body
// must replace it, or the store finds a hash that does not match what it received.
constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Runs when a thread ends, closing the connections its handle kept open.
struct EasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;

// curl_global_init must come before other libcurl use and may not be safe to run concurrently.
// Make calls this before a client exists, so concurrent first clients wait for one initialisation.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// This thread's easy handle. A handle keeps its connections open between transfers, so
// the clients made one after another on a thread (one per upload) reuse them; libcurl
// does not support sharing one connection cache between concurrent threads.
CURL* ThreadHandle() {
  // Made on the thread's first request and kept until the thread ends. It is null when libcurl
  // cannot make one, which SendOnce checks.
  thread_local EasyHandle handle{curl_easy_init()};
  return handle.get();
}

struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// One request before signing. The body is either `body` or the file at `body_file`.
struct HttpRequest {
  // Also selects how SendOnce supplies the body: PUT streams body_file, POST sends body, GET and
  // HEAD send none.
  std::string method = "GET";
  std::string path;  // URI-encoded, as sent
  NameValues query;
  NameValues headers;  // besides host, x-amz-* and authorization
  std::string payload_hash = std::string(kEmptyPayloadHash);
  std::string body;
  std::string body_file;
  // The offset and size choose the slice of body_file to send, so one part of a large file goes
  // out without being copied into memory.
  curl_off_t body_file_offset = 0;
  curl_off_t body_file_size = 0;
  // Not owned; it must outlive the request. Null means that the transfer cannot be cancelled.
  const StopSignal* cancel = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  NameValues headers;  // lower-case names, trimmed values

  // The name must be given in lower case, as CollectHeader stores it. A header that is absent
  // reads the same as an empty one.
  std::string Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return "";
  }
};

// Collects the answer's header lines (the last answer's, after any interim one).
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<NameValues*>(user);
  std::string_view line(data, size * count);
  // Each answer starts with a status line, so clearing here drops the headers of an interim answer
  // such as 100 and keeps the final ones.
  if (line.starts_with("HTTP/")) headers->clear();
  auto colon = line.find(':');
  // Splits at the first colon, so a value that has colons itself, such as a time, stays whole. The
  // status line and the blank closing line normally have none and add nothing.
  if (colon != std::string_view::npos) {
    headers->emplace_back(global::Lower(global::Trim(line.substr(0, colon))),
                          std::string(global::Trim(line.substr(colon + 1))));
  }
  // libcurl takes any other count as a failure and ends the transfer, so skipped lines count as
  // consumed too.
  return size * count;
}

// Removes one pair of enclosing quotes, so "abc" in quotes becomes abc and compares equal to a
// computed hex digest. A weak ETag starts with W/ and is returned unchanged.
std::string Unquoted(std::string text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

// A file range read by libcurl as a request body.
struct FileRange {
  // Borrowed: the File in SendOnce owns it and closes it after the transfer.
  std::FILE* file = nullptr;
  // Bytes of the range still to be sent, counted down by ReadFileBody.
  curl_off_t left = 0;
};

struct ResponseSink {
  std::string body;
  // Tells an oversized answer from other write errors, which libcurl reports with the same code.
  bool overflow = false;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<ResponseSink*>(user);
  std::size_t bytes = size * count;
  // Checked before appending, so the body never grows past the limit; exactly 16 MiB is still
  // accepted. Returning 0 for a non-empty block makes libcurl stop with CURLE_WRITE_ERROR.
  if (sink->body.size() + bytes > kMaxResponseBytes) {
    sink->overflow = true;
    return 0;
  }
  sink->body.append(data, bytes);
  return bytes;
}

std::size_t ReadFileBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* range = static_cast<FileRange*>(user);
  // Capped by what is left of the range, not by the end of the file: with 10 bytes left and a 64
  // KiB buffer it reads 10, so a part never runs into the next one. Once nothing is left, 0 tells
  // libcurl that the body is complete.
  std::size_t want = std::min<std::size_t>(size * count, static_cast<std::size_t>(range->left));
  if (want == 0) return 0;
  std::size_t got = std::fread(buffer, 1, want, range->file);
  if (got == 0) return CURL_READFUNC_ABORT;  // a read error, or the file shrank meanwhile
  range->left -= static_cast<curl_off_t>(got);
  return got;
}

// libcurl calls this regularly during a transfer, also while no data moves. A non-zero result ends
// it with CURLE_ABORTED_BY_CALLBACK.
int CheckCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const StopSignal*>(user)->Raised() ? 1 : 0;
}

// Drops a namespace prefix: "s3:Key" and "Key" both give "Key". The view points into the document
// and is valid only as long as that is.
std::string_view LocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first child element with that local name (namespaces differ between servers).
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && LocalName(child) == name) return child;
  }
  return {};
}

// A missing element gives an empty string, because pugixml's null nodes can be read. Callers
// therefore test for empty instead of for presence.
std::string ChildText(const pugi::xml_node& parent, std::string_view name) {
  return Child(parent, name).text().get();
}

// The message of an S3 error document, else its code, else the HTTP status.
Error ErrorFromResponse(const HttpResponse& response) {
  pugi::xml_document doc;
  // The answer to a HEAD has no body, so parsing fails and the error falls through to the plain
  // HTTP status.
  if (doc.load_buffer(response.body.data(), response.body.size())) {
    pugi::xml_node root = doc.document_element();
    if (LocalName(root) == "Error") {
      std::string message = ChildText(root, "Message");
      if (message.empty()) message = ChildText(root, "Code");
      // The status travels with the message as the error's code, so a caller can still tell a 403
      // from a 404.
      if (!message.empty()) return Error(message, static_cast<int>(response.status));
    }
  }
  return Error("the storage answered HTTP " + std::to_string(response.status),
               static_cast<int>(response.status));
}

std::string DeleteDocument(const std::vector<std::string>& keys) {
  // Quiet makes the store answer with the failed keys only, which is what DeleteObjects reads.
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<Delete xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Quiet>true</Quiet>";
  // Keys may contain characters such as & or <, which would break the document unescaped.
  for (const auto& key : keys) body += "<Object><Key>" + global::EscapeXml(key) + "</Key></Object>";
  return body + "</Delete>";
}

// Base64 of the body's raw MD5 digest, the value of Content-MD5.
Result<std::string> ContentMd5(std::string_view body) {
  // Content-MD5 encodes the 16 raw digest bytes, giving 24 characters. Encoding the 32 hex digits
  // instead would give a value the store rejects, hence the decoding in between.
  Result<std::string> hex = global::Md5String(body);
  if (!hex) return hex.error();
  std::string raw;
  global::HexDecode(*hex, raw);
  return global::Base64Encode(raw);
}

// The endpoint is pasted into the URL and also signed as the host header, so it must be exactly
// host[:port]: "localhost:9000" passes, "localhost:9000/data" is refused.
MaybeError CheckEndpoint(const std::string& endpoint) {
  if (endpoint.empty()) return Error("s3 endpoint is empty");
  // The loop below would refuse a scheme as well, for its slashes; testing it first gives the more
  // helpful message.
  if (endpoint.find("://") != std::string::npos) {
    return Error("s3 endpoint \"" + endpoint + "\" must not have a scheme: give host[:port]");
  }
  for (char c : endpoint) {
    // The cast matters where char is signed: a byte above 0x7f would otherwise be negative and
    // count as a control character.
    if (c == '/' || c == '?' || c == '#' || c == '@' || c == '\\' ||
        static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
      return Error("s3 endpoint \"" + endpoint + "\" must be host[:port] without a path");
    }
  }
  return std::nullopt;
}

}  // namespace

// Keeps libcurl and the signing types out of the header. Its methods change none of its state;
// what varies per request lives in the HttpRequest and on the stack of SendOnce.
struct S3Client::Impl {
  S3ClientOptions options;

  // The bucket goes into the path, not into the host name, so one endpoint serves every bucket.
  // The encoded path is both signed and sent, and must not be encoded again.
  std::string BucketPath(const std::string& bucket) const { return "/" + UriEncode(bucket, false); }
  std::string ObjectPath(const std::string& bucket, const std::string& key) const {
    return BucketPath(bucket) + "/" + UriEncode(key, true);
  }

  // Sends the request, once more when the answer is 500 or 503; any status is returned.
  Result<HttpResponse> Send(const HttpRequest& request) {
    // Every attempt goes through SendOnce, which signs with a fresh date and reopens the file, so
    // the second one starts the body from its beginning. Transport errors are not retried, and a
    // second 500 or 503 is returned as it is.
    Result<HttpResponse> response = SendOnce(request);
    if (response && (response->status == 500 || response->status == 503)) {
      response = SendOnce(request);
    }
    return response;
  }

  // Sends the request and fails unless the answer is 2xx.
  Result<HttpResponse> SendOk(const HttpRequest& request) {
    Result<HttpResponse> response = Send(request);
    if (!response) return response;
    // Redirects count as failures too: libcurl is not told to follow them, and the signature
    // covers the original host.
    if (response->status < 200 || response->status >= 300) return ErrorFromResponse(*response);
    return response;
  }

  // Builds the header list from the same input that was signed, so what is sent and what the
  // signature covers cannot drift apart. A header added to the list alone would go out unsigned.
  HeaderList SignedHeaders(const HttpRequest& request) const {
    SigningInput input{request.method, request.path, request.query, request.headers,
                       request.payload_hash};
    input.headers.emplace_back("host", options.endpoint);
    std::string amz_date = AmzDateNow();
    input.headers.emplace_back("x-amz-date", amz_date);
    input.headers.emplace_back("x-amz-content-sha256", request.payload_hash);
    // Present only with temporary credentials. It is added before signing so that the signature
    // covers it.
    if (!options.session_token.empty()) {
      input.headers.emplace_back("x-amz-security-token", options.session_token);
    }
    SigningScope scope{options.access_key_id, options.secret_access_key, options.region, "s3",
                       amz_date};
    Signed signed_request = Sign(input, scope);
    curl_slist* list = nullptr;
    for (const auto& [name, value] : input.headers) {
      // curl_slist_append copies the text, so the temporary string may go at once.
      list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    // Comes after the loop because its value is computed from the headers before it.
    list = curl_slist_append(list, ("Authorization: " + signed_request.authorization).c_str());
    list = curl_slist_append(list, "Expect:");  // no 100-continue round trip before bodies
    return HeaderList(list);
  }

  Result<HttpResponse> SendOnce(const HttpRequest& request) {
    CURL* handle = ThreadHandle();
    if (handle == nullptr) return Error("curl: cannot make a handle");
    // Clears the previous request's method and its callback pointers, which referred to locals
    // that are gone by now. Open connections survive the reset, so they can still be reused.
    curl_easy_reset(handle);
    // The query is sent in the canonical form used for signing; another order or encoding could
    // make the signature fail.
    std::string query = CanonicalQuery(request.query);
    std::string url = std::string(options.secure ? "https://" : "http://") + options.endpoint +
                      request.path + (query.empty() ? "" : "?" + query);
    // libcurl keeps a pointer to this list without copying it, so it has to live until the
    // transfer ends. The same holds for the error buffer, the sink and the file range.
    HeaderList headers = SignedHeaders(request);
    char error_text[CURL_ERROR_SIZE] = {0};
    ResponseSink sink;
    NameValues response_headers;
    File body_file;
    FileRange body_range;

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Without this libcurl would fold "/./" and "/../" in a key, and the path sent would differ
    // from the path signed.
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    // Uploads run on several threads, where libcurl's signal-based timeouts must not be used.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    // The CA bundle named by SSL_CERT_FILE, as OpenSSL itself honours it (libcurl is built
    // with a fixed bundle path and ignores the variable); peers are verified either way.
    if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file != nullptr && *ca_file) {
      curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file);
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CollectHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response_headers);
    if (request.cancel != nullptr) {
      // libcurl calls the progress function only when progress is switched on, and it is off by
      // default.
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CheckCancel);
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, request.cancel);
    }
    // A PUT takes its body from a file in every case, so body_file must be set even when the file
    // is empty.
    if (request.method == "PUT") {
      body_file.reset(std::fopen(request.body_file.c_str(), "rb"));
      if (!body_file) return Error("open " + request.body_file + ": " + ErrnoText(errno));
      // Needed only for later parts of a file; a fresh stream already stands at 0.
      if (request.body_file_offset > 0 &&
          fseeko(body_file.get(), static_cast<off_t>(request.body_file_offset), SEEK_SET) != 0) {
        return Error("seek " + request.body_file + ": " + ErrnoText(errno));
      }
      body_range = {body_file.get(), request.body_file_size};
      curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(handle, CURLOPT_READFUNCTION, &ReadFileBody);
      curl_easy_setopt(handle, CURLOPT_READDATA, &body_range);
      // Sets the Content-Length. Without a known size libcurl would have to send the body chunked
      // over HTTP/1.1.
      curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, request.body_file_size);
    } else if (request.method == "HEAD") {
      // Tells libcurl to expect no body; otherwise it would wait for the bytes that Content-Length
      // announces.
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
      // libcurl does not copy the body; the request outlives the transfer. The explicit size
      // allows zero bytes in it and makes an empty body, as when a multipart upload is created, a
      // valid POST.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    }

    CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_ABORTED_BY_CALLBACK) return Error("request cancelled");
    if (code == CURLE_WRITE_ERROR && sink.overflow) {
      return Error("the storage's answer is larger than " +
                   std::to_string(kMaxResponseBytes >> 20) + " MiB");
    }
    // The buffer holds the more specific text when libcurl wrote one; otherwise the general text
    // for the code is used. HTTP error statuses do not end up here: they count as completed
    // transfers.
    if (code != CURLE_OK) {
      return Error(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
    }
    HttpResponse response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
    response.headers = std::move(response_headers);
    return response;
  }
};

// The constructors, the move assignment and the destructor are defined here because unique_ptr
// needs the complete Impl to delete it.
S3Client::S3Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
S3Client::S3Client(S3Client&&) noexcept = default;
S3Client& S3Client::operator=(S3Client&&) noexcept = default;
S3Client::~S3Client() = default;

// Sends nothing: a wrong key or an unreachable host shows only with the first request.
Result<S3Client> S3Client::Make(S3ClientOptions options) {
  if (MaybeError bad = CheckEndpoint(options.endpoint)) return *bad;
  InitCurlOnce();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  return S3Client(std::move(impl));
}

MaybeError S3Client::ListObjects(const std::string& bucket, const std::string& prefix,
                                 const std::function<bool(const std::string&)>& on_key,
                                 const StopSignal* cancel) {
  // Shares the paging below and passes on the key alone; a false from on_key ends the listing in
  // the same way.
  return ListObjectEntries(
      bucket, prefix, [&](const ObjectEntry& entry) { return on_key(entry.key); }, cancel);
}

MaybeError S3Client::ListObjectEntries(const std::string& bucket, const std::string& prefix,
                                       const std::function<bool(const ObjectEntry&)>& on_entry,
                                       const StopSignal* cancel) {
  std::string token;
  // One round per page. The store limits how many keys a page holds, so a long listing takes
  // several requests, linked by the token.
  for (;;) {
    HttpRequest request;
    request.path = impl_->BucketPath(bucket);
    // The delimiter limits the listing to one level: with prefix "a/", the key "a/b" is listed and
    // "a/b/c" is not. Without the closing slash, "a" would also match "ab".
    request.query = {{"list-type", "2"}, {"prefix", prefix}, {"delimiter", "/"}};
    if (!token.empty()) request.query.emplace_back("continuation-token", token);
    request.cancel = cancel;
    Result<HttpResponse> response = impl_->SendOk(request);
    if (!response) return response.error();

    pugi::xml_document doc;
    if (!doc.load_buffer(response->body.data(), response->body.size())) {
      return Error("the storage's listing is not XML");
    }
    pugi::xml_node result = doc.document_element();
    for (pugi::xml_node node : result.children()) {
      // Skips the page's other elements, such as the CommonPrefixes that stand for deeper levels.
      if (node.type() != pugi::node_element || LocalName(node) != "Contents") continue;
      ObjectEntry entry;
      entry.key = ChildText(node, "Key");
      entry.size = std::strtoull(ChildText(node, "Size").c_str(), nullptr, 10);
      entry.etag = Unquoted(ChildText(node, "ETag"));
      // A false from the callback is an early end, not a failure, and no further page is fetched.
      if (!on_entry(entry)) return std::nullopt;
    }
    if (ChildText(result, "IsTruncated") != "true") return std::nullopt;
    std::string next = ChildText(result, "NextContinuationToken");
    // An empty token would start the listing again from its first page and a repeated one would
    // fetch the same page, so either could loop forever.
    if (next.empty() || next == token) {
      return Error("the storage's listing is truncated without a new continuation token");
    }
    token = std::move(next);
  }
}

Result<std::vector<Error>> S3Client::DeleteObjects(const std::string& bucket,
                                                   const std::vector<std::string>& keys,
                                                   const StopSignal* cancel) {
  // Nothing to delete is a success without a request; S3 rejects a delete document without keys.
  if (keys.empty()) return std::vector<Error>{};
  if (keys.size() > kMaxDeleteBatch) {
    return Error("at most " + std::to_string(kMaxDeleteBatch) + " keys per delete request");
  }
  HttpRequest request;
  request.method = "POST";
  request.path = impl_->BucketPath(bucket);
  request.query = {{"delete", ""}};
  request.body = DeleteDocument(keys);
  request.payload_hash = Sha256Hex(request.body);
  Result<std::string> content_md5 = ContentMd5(request.body);
  if (!content_md5) return content_md5.error();
  // S3 checks the body against content-md5. The bypass header lets objects under governance-mode
  // retention be deleted, provided the credentials carry that permission.
  request.headers = {{"content-type", "application/xml"},
                     {"content-md5", *content_md5},
                     {"x-amz-bypass-governance-retention", "true"}};
  request.cancel = cancel;
  Result<HttpResponse> response = impl_->SendOk(request);
  // Failures have two levels: an error here means the request as a whole failed, while the list
  // below names single keys that could not be deleted although the others were.
  if (!response) return response.error();

  std::vector<Error> failures;
  pugi::xml_document doc;
  if (!doc.load_buffer(response->body.data(), response->body.size())) return failures;
  for (pugi::xml_node node : doc.document_element().children()) {
    if (node.type() != pugi::node_element || LocalName(node) != "Error") continue;
    std::string message = ChildText(node, "Message");
    if (message.empty()) message = ChildText(node, "Code");
    failures.emplace_back("delete " + ChildText(node, "Key") + ": " + message);
  }
  return failures;
}

Result<std::optional<ObjectEntry>> S3Client::HeadObject(const std::string& bucket,
                                                        const std::string& key) {
  HttpRequest request;
  request.method = "HEAD";
  request.path = impl_->ObjectPath(bucket, key);
  // Uses Send, not SendOk, because a 404 is a valid answer here: it becomes an empty optional,
  // which callers must tell apart from an error.
  Result<HttpResponse> response = impl_->Send(request);
  if (!response) return response.error();
  if (response->status == 404) return std::optional<ObjectEntry>();
  if (response->status < 200 || response->status >= 300) return ErrorFromResponse(*response);
  ObjectEntry entry;
  entry.key = key;
  // With HEAD this is the size of the stored object, although no body follows. An absent header
  // gives 0.
  entry.size = std::strtoull(response->Header("content-length").c_str(), nullptr, 10);
  entry.etag = Unquoted(response->Header("etag"));
  entry.content_type = response->Header("content-type");
  entry.cache_control = response->Header("cache-control");
  return std::optional<ObjectEntry>(std::move(entry));
}

namespace {

// These headers are signed with the request and stored with the object. An empty cache_control
// sends no such header, since an empty value would be no instruction at all.
NameValues ObjectHeaders(const PutOptions& options) {
  NameValues headers{{"content-type", options.content_type}};
  if (!options.cache_control.empty()) headers.emplace_back("cache-control", options.cache_control);
  return headers;
}

}  // namespace

MaybeError S3Client::PutObjectFromFile(const std::string& bucket, const std::string& key,
                                       const std::string& path, const PutOptions& options) {
  // Reads the whole file before anything is sent. If its content changes before the second
  // reading, the store sees a body that does not match the signed hash and refuses it.
  Result<std::string> hash = Sha256FileHex(path);
  if (!hash) return hash.error();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Error("stat " + path + ": " + ErrnoText(errno));

  HttpRequest request;
  request.method = "PUT";
  request.path = impl_->ObjectPath(bucket, key);
  request.headers = ObjectHeaders(options);
  request.payload_hash = std::move(*hash);
  request.body_file = path;
  request.body_file_size = static_cast<curl_off_t>(info.st_size);
  Result<HttpResponse> response = impl_->SendOk(request);
  if (!response) return response.error();
  return std::nullopt;
}

// The content type and cache control are given here because they belong to the whole object; the
// requests for its parts do not carry them.
Result<std::string> S3Client::CreateMultipartUpload(const std::string& bucket,
                                                    const std::string& key,
                                                    const PutOptions& options) {
  HttpRequest request;
  request.method = "POST";
  request.path = impl_->ObjectPath(bucket, key);
  request.query = {{"uploads", ""}};
  request.headers = ObjectHeaders(options);
  Result<HttpResponse> response = impl_->SendOk(request);
  if (!response) return response.error();
  pugi::xml_document doc;
  std::string upload_id;
  if (doc.load_buffer(response->body.data(), response->body.size())) {
    upload_id = ChildText(doc.document_element(), "UploadId");
  }
  // Covers an answer that is not XML as well as one without the element. Without an id no part
  // could be sent.
  if (upload_id.empty()) return Error("the storage named no upload id for " + key);
  return upload_id;
}

// Sends length bytes of the file from offset: 8 MiB from offset 32 MiB covers bytes 33554432 to
// 41943039. Sending the same number again under one upload id replaces that part, so a repeated
// part does no harm.
Result<std::string> S3Client::UploadPart(const std::string& bucket, const std::string& key,
                                         const std::string& upload_id, int number,
                                         const std::string& path, std::uint64_t offset,
                                         std::uint64_t length) {
  // Hashes the same range that is sent, not the whole file, since each part is a signed request of
  // its own.
  Result<std::string> hash = Sha256FileHex(path, offset, length);
  if (!hash) return hash.error();
  HttpRequest request;
  request.method = "PUT";
  request.path = impl_->ObjectPath(bucket, key);
  request.query = {{"partNumber", std::to_string(number)}, {"uploadId", upload_id}};
  request.payload_hash = std::move(*hash);
  request.body_file = path;
  request.body_file_offset = static_cast<curl_off_t>(offset);
  request.body_file_size = static_cast<curl_off_t>(length);
  Result<HttpResponse> response = impl_->SendOk(request);
  if (!response) return response.error();
  std::string etag = Unquoted(response->Header("etag"));
  // Completing the upload needs every part's ETag, so a part without one counts as failed.
  if (etag.empty()) return Error("the storage gave part " + std::to_string(number) + " no ETag");
  return etag;
}

// Joins the parts into the object, which does not appear under its key before this succeeds. The
// parts are written in the order given, and S3 expects ascending part numbers.
MaybeError S3Client::CompleteMultipartUpload(const std::string& bucket, const std::string& key,
                                             const std::string& upload_id,
                                             const std::vector<UploadedPart>& parts) {
  HttpRequest request;
  request.method = "POST";
  request.path = impl_->ObjectPath(bucket, key);
  request.query = {{"uploadId", upload_id}};
  std::string body = "<CompleteMultipartUpload>";
  for (const UploadedPart& part : parts) {
    // Puts back the quotes that UploadPart removed from the ETag.
    body += "<Part><PartNumber>" + std::to_string(part.number) + "</PartNumber><ETag>\"" +
            global::EscapeXml(part.etag) + "\"</ETag></Part>";
  }
  request.body = body + "</CompleteMultipartUpload>";
  request.payload_hash = Sha256Hex(request.body);
  request.headers = {{"content-type", "application/xml"}};
  Result<HttpResponse> response = impl_->SendOk(request);
  if (!response) return response.error();
  // S3 may answer 200 and still report a failure in the body.
  pugi::xml_document doc;
  if (doc.load_buffer(response->body.data(), response->body.size()) &&
      LocalName(doc.document_element()) == "Error") {
    // The real status was 200, so 500 is passed in its place to give the error a failing code.
    // Send has already accepted the answer by then, so this case is not retried.
    return ErrorFromResponse({500, response->body, {}});
  }
  return std::nullopt;
}

}  // namespace reelwick::publish

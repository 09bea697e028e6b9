// The per-request context handed to hooks, middleware and handlers, and their types.
//
// How one request flows through the server (the order the web features rely on):
//  1. The path is percent-decoded and normalised: runs of "/" count as one and trailing
//     "/" characters are removed ("/" stays "/"). So "/share/X/" and "/share/X" reach the
//     same route. Request::trailing_slash remembers the original ending.
//  2. Static file lookup: among the static paths whose prefix the path starts with (the
//     prefix followed by "/" or the end of the path; compared without regard to case),
//     the longest is tried first. The rest of the path is looked up in its folder, first
//     in the resource pack, then on disk. A folder is replaced by its index file
//     ("vidorra.html" by default) when it has one. Paths with "." or ".." segments,
//     backslashes or NUL bytes, or longer than the path limit, find no file, so nothing
//     outside the folder is ever served.
//  3. The hooks whose pattern matches the path run in registration order. A hook that
//     calls End() ends the request: no later hook, middleware or handler runs, and
//     whatever the hook put into the response is sent.
//  4. If a static file was found it is served (a folder without index file: 403; there is
//     no folder listing). Otherwise the best matching route runs: the middleware of its
//     groups from the outermost group inwards, then its handler. No route: status 404.
//     A middleware that returns without calling next declines the request; if it set no
//     status and wrote nothing, the request ends as 404.
//  5. When the request ends with a status that has a status handler (404 -> the
//     not-found page), the body is cleared and that handler runs and writes the answer
//     (it may keep or change the status). This holds for every source of the status: no
//     route, a missing file, a declining middleware, a handler, a hook.
//  6. A handler that throws, or a chain that ends with an error in the error slot and
//     nothing written, is answered 500 "Internal Server Error"; the server goes on.
// Every answer carries the header "Server: Brimfall" and a fresh "Trace-Id".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "global/error.h"
#include "web/http/request.h"
#include "web/http/response.h"

namespace reelwick::web::http {

// The values one stage of a request leaves for a later one: the authentication middleware
// for the handlers, a handler for the API envelope, the share middleware for the share
// handlers. Each starts empty with every request.
struct RequestState {
  // The logged-in user's id, set by the authentication middleware; 0 when anonymous.
  std::int64_t user_id = 0;
  // The login cookie to set ("logout": to clear), left by the login for the envelope.
  std::optional<std::string> auth_cookie;
  // The admitted title folder on disk (ending in "/"), set by the share middleware.
  std::string share_folder;
  // The API handler's result record as JSON text, for the envelope's "data"; none: null.
  std::shared_ptr<const std::string> api_result;
};

class RequestContext {
 public:
  RequestContext() = default;
  explicit RequestContext(Request request) : request_(std::move(request)) {}

  Request& Req() { return request_; }
  const Request& Req() const { return request_; }
  Response& Res() { return response_; }
  const Response& Res() const { return response_; }

  // What the stages of this request hand to each other (see RequestState).
  RequestState& State() { return state_; }
  const RequestState& State() const { return state_; }

  // The request's error slot: a handler stores its failure here, an outer middleware
  // (the API envelope) reads and may clear it.
  void SetError(Error error) { error_ = std::move(error); }
  const MaybeError& GetError() const { return error_; }

  // Ends the request: no later hook, middleware or handler runs. The response is sent
  // as it is (subject to the status handlers).
  void End() { ended_ = true; }
  bool Ended() const { return ended_; }
  // Ends the request as not found: status 404 and End().
  void NotFound() {
    response_.SetStatus(404);
    End();
  }

  // True once the route's handler has started (set by the server).
  bool HandlerReached() const { return handler_reached_; }
  void MarkHandlerReached() { handler_reached_ = true; }

 private:
  Request request_;
  Response response_;
  RequestState state_;
  MaybeError error_;
  bool ended_ = false;
  bool handler_reached_ = false;
};

// Answers a request.
using Handler = std::function<void(RequestContext&)>;
// Runs the rest of the chain (inner middleware and the handler) when called.
using Next = std::function<void()>;
// Wraps the rest of the chain: may act before and after calling next, or not call it.
using Middleware = std::function<void(RequestContext&, const Next&)>;
// Runs before serving, for paths matching its pattern; may call End().
using Hook = std::function<void(RequestContext&)>;

}  // namespace reelwick::web::http

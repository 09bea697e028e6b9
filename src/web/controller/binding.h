// Binds a typed API operation to a POST route: the JSON body is read into the request record
// and validated before the operation runs; the operation's result record and error are left
// for the envelope middleware.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "global/error.h"
#include "web/http/context.h"
#include "web/middleware/response.h"

namespace reelwick::web {

// What an API operation hands to the envelope: its result record (none: "data" is null) and
// its error (none: success). A result kept as JSON text may come instead of the record.
struct ApiOutcome {
  std::optional<nlohmann::json> data;
  MaybeError error;
  std::shared_ptr<const std::string> data_text;
};

// Deepest nesting of arrays and objects a request body may have.
inline constexpr int kMaxBodyNesting = 64;

// True when no array or object in the JSON text is nested deeper than limit levels ("[[1]]"
// is 2). Brackets inside strings do not count. Linear, with no recursion, for any input.
bool WithinNestingLimit(std::string_view text, int limit);

// The request body as JSON; a body that is not a JSON object, or is nested deeper than
// kMaxBodyNesting, counts as {} (every field absent), so the validation rules answer it
// (code 51, "The <field> field is required").
nlohmann::json ParseBody(const std::string& body);

// A route handler for the operation op(RequestContext&, const Req&) -> ApiOutcome. A record that
// fails its rules stores the rule's error (code 51) and op does not run.
template <typename Req, typename Op>
http::Handler BindApi(Op op) {
  return [op](http::RequestContext& ctx) {
    Result<Req> request = Req::Parse(ParseBody(ctx.Req().body));
    if (!request) {
      ctx.SetError(request.error());
      return;
    }
    ApiOutcome outcome = op(ctx, *request);
    // The record, when there is one, is what the envelope writes.
    if (outcome.data) {
      SetApiResult(ctx, *outcome.data);
    } else if (outcome.data_text) {
      SetApiResultText(ctx, std::move(outcome.data_text));
    }
    if (outcome.error) ctx.SetError(*outcome.error);
  };
}

}  // namespace reelwick::web

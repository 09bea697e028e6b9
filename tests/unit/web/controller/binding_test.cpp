// Reading API request bodies: the nesting limit and how a too-deep body is answered.
#include "web/controller/binding.h"

#include <gtest/gtest.h>

#include "web/api/user.h"
#include "web/middleware/response.h"

namespace reelwick::web {
namespace {

std::string Nested(int depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(RequestBody, NestingIsLimitedBeforeAnythingWalksIt) {
  struct Case {
    std::string text;
    bool within;
  } cases[] = {
      {"{}", true},
      {R"({"password": )" + Nested(63) + "}", true},
      {R"({"password": )" + Nested(64) + "}", false},
      {R"({"password": ")" + std::string(5000, '[') + R"("})", true},  // inside a string
      {R"({"a": "\"[[[[", "b": [[]]})", true},                         // escaped quote
      {std::string(200000, '{'), false},
      {std::string(100, ']') + "[]", true},  // unbalanced: the parser refuses it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithinNestingLimit(c.text, kMaxBodyNesting), c.within) << c.text.substr(0, 40);
  }
}

TEST(RequestBody, TooDeepABodyIsAnsweredByTheRules) {
  // About 75,000 levels once ended the process while the message quoted the value.
  for (int depth : {64, 75000}) {
    std::string body = R"({"password": )" + Nested(depth) + "}";
    Result<api::LoginReq> login = api::LoginReq::Parse(ParseBody(body));
    ASSERT_FALSE(login) << depth;
    EXPECT_EQ(login.error().code(), kCodeValidation);
    EXPECT_EQ(login.error().message(), "The Password field is required");
  }
  // Within the limit the value is read and quoted as usual.
  Result<api::LoginReq> shallow =
      api::LoginReq::Parse(ParseBody(R"({"password": )" + Nested(60) + "}"));
  ASSERT_FALSE(shallow);
  EXPECT_NE(shallow.error().message().find("length must be between 1 and 100"), std::string::npos);
}

}  // namespace
}  // namespace reelwick::web

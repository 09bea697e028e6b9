// What the client refuses before it sends anything.
#include <gtest/gtest.h>

#include "publish/s3_client.h"

namespace reelwick::publish {
namespace {

TEST(S3Client, EndpointMustBeHostAndPort) {
  struct Case {
    std::string endpoint;
    bool accepted;
    std::string message_part;
  } cases[] = {
      {"127.0.0.1:9000", true, ""},
      {"s3.example.com", true, ""},
      {"[::1]:9000", true, ""},
      {"", false, "empty"},
      {"http://127.0.0.1:9000", false, "scheme"},
      {"https://s3.example.com", false, "scheme"},
      {"s3.example.com/bucket", false, "path"},
      {"user@s3.example.com", false, "host[:port]"},
      {"s3.example.com:9000?x=1", false, "host[:port]"},
      {"s3 example", false, "host[:port]"},
  };
  for (const auto& c : cases) {
    Result<S3Client> client = S3Client::Make({c.endpoint, false, "us-east-1", "id", "secret", ""});
    EXPECT_EQ(client.ok(), c.accepted) << c.endpoint;
    if (!client.ok()) {
      EXPECT_NE(client.error().message().find(c.message_part), std::string::npos)
          << client.error().message();
    }
  }
}

TEST(S3Client, DeleteBatchIsLimitedTo1000Keys) {
  Result<S3Client> client = S3Client::Make({"127.0.0.1:1", false, "us-east-1", "id", "secret", ""});
  ASSERT_TRUE(client.ok());
  std::vector<std::string> keys(kMaxDeleteBatch + 1, "k");
  Result<std::vector<Error>> result = client->DeleteObjects("bucket", keys);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message().find("1000"), std::string::npos);
}

}  // namespace
}  // namespace reelwick::publish

// The signer against the Signature Version 4 examples AWS publishes for S3 (example
// bucket, example credentials, 24 May 2013) and one case of AWS's signing test suite whose
// query parameters arrive unsorted.
#include "global/sigv4.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace reelwick::global {
namespace {

constexpr const char* kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

SigningScope ExampleScope() {
  return {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1", "s3",
          "20130524T000000Z"};
}

TEST(SigV4, GetObjectWithRangeMatchesAwsExample) {
  SigningInput input{"GET",
                     "/test.txt",
                     {},
                     {{"Host", "examplebucket.s3.amazonaws.com"},
                      {"Range", "bytes=0-9"},
                      {"x-amz-content-sha256", kEmptyHash},
                      {"x-amz-date", "20130524T000000Z"}},
                     kEmptyHash};
  Signed out = Sign(input, ExampleScope());
  EXPECT_EQ(out.canonical_request,
            "GET\n/test.txt\n\n"
            "host:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:" +
                std::string(kEmptyHash) +
                "\nx-amz-date:20130524T000000Z\n\n"
                "host;range;x-amz-content-sha256;x-amz-date\n" +
                kEmptyHash);
  EXPECT_EQ(out.string_to_sign,
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
  EXPECT_EQ(out.signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(out.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
            "aws4_request,SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4, PutObjectWithEscapedKeyMatchesAwsExample) {
  std::string body = "Welcome to Amazon S3.";
  std::string hash = Sha256Hex(body);
  EXPECT_EQ(hash, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  SigningInput input{"PUT",
                     "/" + UriEncode("test$file.text", true),
                     {},
                     {{"Host", "examplebucket.s3.amazonaws.com"},
                      {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                      {"x-amz-date", "20130524T000000Z"},
                      {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                      {"x-amz-content-sha256", hash}},
                     hash};
  Signed out = Sign(input, ExampleScope());
  EXPECT_EQ(out.canonical_request,
            "PUT\n/test%24file.text\n\n"
            "date:Fri, 24 May 2013 00:00:00 GMT\nhost:examplebucket.s3.amazonaws.com\n"
            "x-amz-content-sha256:" +
                hash +
                "\nx-amz-date:20130524T000000Z\nx-amz-storage-class:REDUCED_REDUNDANCY\n\n"
                "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n" +
                hash);
  EXPECT_EQ(out.string_to_sign,
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
            "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d");
  EXPECT_EQ(out.signature, "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
}

// Sub-resources without a value ("?lifecycle", like "?delete") sign as "name=".
TEST(SigV4, SubresourceWithoutValueMatchesAwsExample) {
  SigningInput input{"GET",
                     "/",
                     {{"lifecycle", ""}},
                     {{"Host", "examplebucket.s3.amazonaws.com"},
                      {"x-amz-date", "20130524T000000Z"},
                      {"x-amz-content-sha256", kEmptyHash}},
                     kEmptyHash};
  Signed out = Sign(input, ExampleScope());
  EXPECT_EQ(out.canonical_request.substr(0, 17), "GET\n/\nlifecycle=\n");
  EXPECT_EQ(out.string_to_sign.substr(out.string_to_sign.rfind('\n') + 1),
            "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca");
  EXPECT_EQ(out.signature, "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");
}

TEST(SigV4, ListObjectsQueryMatchesAwsExample) {
  SigningInput input{"GET",
                     "/",
                     {{"prefix", "J"}, {"max-keys", "2"}},
                     {{"Host", "examplebucket.s3.amazonaws.com"},
                      {"x-amz-date", "20130524T000000Z"},
                      {"x-amz-content-sha256", kEmptyHash}},
                     kEmptyHash};
  Signed out = Sign(input, ExampleScope());
  EXPECT_EQ(out.canonical_request.substr(0, 25), "GET\n/\nmax-keys=2&prefix=J");
  EXPECT_EQ(out.string_to_sign.substr(out.string_to_sign.rfind('\n') + 1),
            "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7");
  EXPECT_EQ(out.signature, "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

// AWS's test suite case get-vanilla-query-order-key-case: parameters sent out of order.
TEST(SigV4, UnsortedQueryMatchesAwsTestSuite) {
  SigningInput input{"GET",
                     "/",
                     {{"Param2", "value2"}, {"Param1", "value1"}},
                     {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
                     kEmptyHash};
  SigningScope scope{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1",
                     "service", "20150830T123600Z"};
  Signed out = Sign(input, scope);
  EXPECT_EQ(out.canonical_request,
            "GET\n/\nParam1=value1&Param2=value2\nhost:example.amazonaws.com\n"
            "x-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" +
                std::string(kEmptyHash));
  EXPECT_EQ(out.signature, "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500");
}

TEST(SigV4, HeaderValuesAreTrimmedAndFolded) {
  SigningInput input{"GET", "/", {}, {{"X-Odd", "  a   b \t c  "}, {"host", "h"}}, kEmptyHash};
  Signed out = Sign(input, ExampleScope());
  EXPECT_NE(out.canonical_request.find("\nhost:h\nx-odd:a b c\n\nhost;x-odd\n"), std::string::npos);
}

TEST(SigV4, UriEncodingOfKeysAndQueries) {
  struct Case {
    std::string raw;
    bool keep_slash;
    std::string encoded;
  } cases[] = {
      {"2024-06/My Title/vidorra_000.ts", true, "2024-06/My%20Title/vidorra_000.ts"},
      {"a+b%c", true, "a%2Bb%25c"},
      {"电影", true, "%E7%94%B5%E5%BD%B1"},
      {"A-Z_a.z~09", false, "A-Z_a.z~09"},
      {"a/b", false, "a%2Fb"},
      {"!*'()=&?#", true, "%21%2A%27%28%29%3D%26%3F%23"},
  };
  for (const auto& c : cases) EXPECT_EQ(UriEncode(c.raw, c.keep_slash), c.encoded) << c.raw;
  EXPECT_EQ(CanonicalQuery({{"delete", ""}}), "delete=");
  EXPECT_EQ(CanonicalQuery({{"prefix", "2024-06/a b/"}, {"delimiter", "/"}, {"list-type", "2"}}),
            "delimiter=%2F&list-type=2&prefix=2024-06%2Fa%20b%2F");
}

TEST(SigV4, FileHashIsTheHashOfItsBytes) {
  test::TempFolder dir;
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  std::string path = dir.path() + "/blob";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  Result<std::string> hash = Sha256FileHex(path);
  ASSERT_TRUE(hash.ok()) << hash.error().message();
  EXPECT_EQ(*hash, Sha256Hex(bytes));
  Result<std::string> missing = Sha256FileHex(dir.path() + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("No such file"), std::string::npos);
}

// AWS's presigned GET example, and the same address below a bucket path with a session
// token: the token is signed into the query and the path keeps its levels.
TEST(SigV4, PresignedAddressMatchesAwsExample) {
  const std::int64_t signed_at = 1369353600;  // 2013-05-24T00:00:00Z
  Presigner::Credentials credentials{"AKIAIOSFODNN7EXAMPLE",
                                     "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "", "us-east-1"};
  Presigner example(credentials, "https://examplebucket.s3.amazonaws.com", signed_at, 86400);
  EXPECT_EQ(example.Address("test.txt"),
            "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
            "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");

  credentials.session_token = "tok/en";
  Presigner pathed(credentials, "http://127.0.0.1:9000/films", signed_at, 60);
  const std::string address = pathed.Address("2024-06/My Film/vidorra_000.ts");
  EXPECT_EQ(address.rfind("http://127.0.0.1:9000/films/2024-06/My%20Film/vidorra_000.ts?", 0), 0u)
      << address;
  EXPECT_NE(address.find("&X-Amz-Security-Token=tok%2Fen&"), std::string::npos) << address;
  // The same request signed the long way gives the same signature.
  SigningInput input{
      "GET",
      "/films/2024-06/My%20Film/vidorra_000.ts",
      {{"X-Amz-Algorithm", "AWS4-HMAC-SHA256"},
       {"X-Amz-Credential", "AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request"},
       {"X-Amz-Date", "20130524T000000Z"},
       {"X-Amz-Expires", "60"},
       {"X-Amz-SignedHeaders", "host"},
       {"X-Amz-Security-Token", "tok/en"}},
      {{"host", "127.0.0.1:9000"}},
      "UNSIGNED-PAYLOAD"};
  SigningScope scope{credentials.access_key_id, credentials.secret_access_key, "us-east-1", "s3",
                     "20130524T000000Z"};
  EXPECT_TRUE(address.ends_with("&X-Amz-Signature=" + Sign(input, scope).signature)) << address;
}

}  // namespace
}  // namespace reelwick::global

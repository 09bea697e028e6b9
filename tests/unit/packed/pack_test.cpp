#include "packed/pack.h"

#include <gtest/gtest.h>

namespace reelwick::packed {
namespace {

TEST(Pack, CorruptBytesAreAnError) {
  auto error = Register("this is not a zip archive");
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->message().empty());
}

TEST(Pack, EmbeddedPackHoldsTheResources) {
  ASSERT_FALSE(RegisterEmbedded());
  for (auto path :
       {"config/config.yaml", "resource/public/img/icon.png", "ffmpeg/ffmpeg", "ffmpeg/ffprobe"}) {
    auto bytes = Find(path);
    ASSERT_TRUE(bytes) << path;
    EXPECT_FALSE(bytes->empty()) << path;
  }
  EXPECT_EQ(Lookup("/config/config.yaml"), Lookup("config/config.yaml"));
  EXPECT_EQ(Lookup("no/such/file"), "");
  EXPECT_FALSE(Find("resource/public"));
  EXPECT_TRUE(IsFolder("resource/public"));
  EXPECT_TRUE(IsFolder("resource/public/img/"));
  EXPECT_FALSE(IsFolder("resource/public/img/icon.png"));
}

}  // namespace
}  // namespace reelwick::packed

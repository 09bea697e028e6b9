// The playlist rewrite of storage delivery: which lines become storage addresses.
#include "web/middleware/storage.h"

#include <gtest/gtest.h>

namespace reelwick::web {
namespace {

std::string Address(std::string_view key) {
  return "https://cdn.example/" + std::string(key);
}

TEST(StoragePlaylist, OnlyPlainSegmentNamesBecomeStorageAddresses) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"#EXTM3U\n#EXTINF:2,\nvidorra_000.ts\n#EXT-X-ENDLIST\n",
       "#EXTM3U\n#EXTINF:2,\nhttps://cdn.example/2024-06/T/vidorra_000.ts\n#EXT-X-ENDLIST\n"},
      // The key line, and URIs inside tags, stay: the key is fetched from home.
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"vidorra.key\"\nvidorra_001.ts",
       "#EXT-X-KEY:METHOD=AES-128,URI=\"vidorra.key\"\nhttps://cdn.example/2024-06/T/"
       "vidorra_001.ts"},
      // Line endings are kept as they are.
      {"#EXTINF:2,\r\nvidorra_002.ts\r\n",
       "#EXTINF:2,\r\nhttps://cdn.example/2024-06/T/vidorra_002.ts\r\n"},
      // Anything that is not a plain segment name of this title is left alone.
      {"sub/vidorra_000.ts\n../x.ts\nhttps://elsewhere/a.ts\nvidorra.vtt\n.ts\n\n",
       "sub/vidorra_000.ts\n../x.ts\nhttps://elsewhere/a.ts\nvidorra.vtt\n.ts\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RewritePlaylist(c.in, "2024-06/T", "ts", Address), c.out) << c.in;
  }
}

}  // namespace
}  // namespace reelwick::web

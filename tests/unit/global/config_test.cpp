#include "global/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "global/token.h"

namespace reelwick::global::config {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The same settings in every syntax the loader reads.
struct FormatCase {
  Format format;
  std::string text;
};

std::string Nested(std::string_view open, std::string_view close, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

const FormatCase kFormats[] = {
    {Format::kToml, "[vidorra]\nport = 9100\nserver = false\n[ffmpeg]\nunsafe = [\"a\", \"b\"]\n"},
    {Format::kYaml, "vidorra:\n  port: 9100\n  server: false\nffmpeg:\n  unsafe: [a, b]\n"},
    {Format::kJson,
     R"({"vidorra": {"port": 9100, "server": false}, "ffmpeg": {"unsafe": ["a", "b"]}})"},
    {Format::kIni, "[vidorra]\nport = 9100\nserver = false\n[ffmpeg]\nunsafe = a\n"},
    {Format::kXml,
     "<config><vidorra><port>9100</port><server>false</server></vidorra>"
     "<ffmpeg><unsafe>a</unsafe><unsafe>b</unsafe></ffmpeg></config>"},
    {Format::kProperties, "vidorra.port=9100\nvidorra.server : false\nffmpeg.unsafe=a\n"},
};

TEST(ConfigParse, EverySyntaxGivesTheSameKeys) {
  for (const auto& c : kFormats) {
    auto tree = Parse(c.format, c.text);
    ASSERT_TRUE(tree) << c.text << ": " << tree.error().message();
    const json* port = Get(*tree, "vidorra.port");
    ASSERT_NE(port, nullptr) << c.text;
    EXPECT_EQ(AsInt(*port), 9100) << c.text;
    EXPECT_EQ(AsBool(*Get(*tree, "vidorra.server")), false) << c.text;
    auto unsafe = AsTextList(*Get(*tree, "ffmpeg.unsafe"));
    ASSERT_TRUE(unsafe);
    EXPECT_EQ(unsafe->front(), "a") << c.text;
    EXPECT_EQ(Get(*tree, "vidorra.missing"), nullptr);
    EXPECT_EQ(Get(*tree, "vidorra.port.deeper"), nullptr);
  }
}

TEST(ConfigParse, BrokenFilesAreErrors) {
  const FormatCase broken[] = {
      {Format::kToml, "[vidorra\nport = 1"},
      {Format::kYaml, "vidorra: [unclosed"},
      {Format::kJson, "{\"vidorra\": "},
      {Format::kIni, "[vidorra\nport=1"},
      {Format::kXml, "<config><vidorra></config>"},
      // An alias inside its own anchor makes a cycle; deep nesting would exhaust the stack.
      {Format::kYaml, "s3: &loop\n  again: *loop\n"},
      {Format::kYaml, "vidorra: " + Nested("[", "]", 100)},
      {Format::kToml, "vidorra = " + Nested("[", "]", 100)},
      {Format::kXml, Nested("<a>", "</a>", 100)},
  };
  for (const auto& c : broken) EXPECT_FALSE(Parse(c.format, c.text)) << c.text;
}

// Values a file can hold that once crashed the readers: a float far outside long long's
// range read as an integer, and a non-text value with bytes that are not UTF-8 read as text.
TEST(ConfigParse, ReadersTakeHostileValues) {
  auto toml = Parse(Format::kToml, "watch = 12444444444444444444444444444444444444444444447.0\n");
  ASSERT_TRUE(toml);
  EXPECT_EQ(AsInt(*Get(*toml, "watch")), std::nullopt);
  EXPECT_EQ(AsInt(json(-1.5e300)), std::nullopt);
  EXPECT_EQ(AsInt(json(std::nan(""))), std::nullopt);
  EXPECT_EQ(AsInt(json(-42.9)), -42);

  auto yaml = Parse(Format::kYaml, "ffmpeg:\n  unsafe: [-i, {\x86: b}]\n");
  ASSERT_TRUE(yaml);
  auto unsafe = AsTextList(*Get(*yaml, "ffmpeg.unsafe"));
  ASSERT_TRUE(unsafe);
  ASSERT_EQ(unsafe->size(), 2u);
  EXPECT_EQ(unsafe->front(), "-i");
  EXPECT_NE(unsafe->back().find("\"b\""), std::string::npos) << unsafe->back();
}

TEST(ConfigParse, IniLinesHaveNoLengthLimit) {
  std::string long_value(5000, 'x');
  auto tree = Parse(Format::kIni, "[vidorra]\ngateway = " + long_value + "\n");
  ASSERT_TRUE(tree);
  EXPECT_EQ(AsText(*Get(*tree, "vidorra.gateway")), long_value);
}

TEST(ConfigConvert, BooleansIntegersTexts) {
  struct BoolCase {
    json value;
    bool expected;
  } bools[] = {{true, true}, {false, false},     {"Off", false},   {"NO", false},
               {"0", false}, {"", false},        {"false", false}, {"yes", true},
               {"on", true}, {"anything", true}, {1, true},        {0, false}};
  for (const auto& c : bools) EXPECT_EQ(AsBool(c.value), c.expected) << c.value.dump();

  EXPECT_EQ(AsInt(json(42)), 42);
  EXPECT_EQ(AsInt(json("1025")), 1025);
  EXPECT_EQ(AsInt(json(" 80 ")), 80);
  EXPECT_FALSE(AsInt(json("port")));
  EXPECT_FALSE(AsInt(json("12ab")));

  EXPECT_EQ(AsText(json(23)), "23");
  EXPECT_EQ(AsText(json(true)), "true");
  EXPECT_EQ(AsText(json("")), "");
  EXPECT_EQ(AsTextList(json::array({1, "b"})), (std::vector<std::string>{"1", "b"}));
}

TEST(ConfigLoad, ExtensionOrderBeatsFolderOrder) {
  fs::path root = fs::temp_directory_path() / ("config-" + SaltE(8).value());
  fs::create_directories(root / "Resources");
  fs::create_directories(root / "bin");
  std::ofstream(root / "Resources" / "vidorra.yaml") << "vidorra:\n  port: 9200\n";
  std::ofstream(root / "bin" / "vidorra.toml") << "[vidorra]\nport = 9300\n";
  std::vector<std::string> dirs{(root / "Resources").string(), (root / "bin").string()};

  auto loaded = Load("vidorra", dirs);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(AsInt(*Get(loaded->tree, "vidorra.port")), 9300);

  fs::create_directories(root / "Resources" / "config");
  std::ofstream(root / "Resources" / "config" / "vidorra.toml") << "[vidorra]\nport = 9400\n";
  EXPECT_EQ(AsInt(*Get(Load("vidorra", dirs)->tree, "vidorra.port")), 9400);

  EXPECT_FALSE(Load("absent", dirs));
  fs::remove_all(root);
}

}  // namespace
}  // namespace reelwick::global::config

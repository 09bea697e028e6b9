// The configuration loader: finds a named configuration file ("vidorra", "config") in the
// resource pack and then in search folders, parses TOML, YAML, JSON, INI, XML or Java-style
// properties into one JSON tree, and reads values from it by dotted key ("vidorra.port").
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "global/error.h"

namespace reelwick::global::config {

enum class Format { kToml, kYaml, kJson, kIni, kXml, kProperties };

// The extensions tried, in order, with their formats ("yml" is YAML).
struct Extension {
  std::string_view name;
  Format format;
};
const std::vector<Extension>& Extensions();

// Parses a whole file. A pure function of its input: no I/O, no globals.
Result<nlohmann::json> Parse(Format format, std::string_view bytes);

// A configuration file that was found: where, and its parsed tree.
struct Loaded {
  std::string location;  // "pack:<path>" or a file path
  nlohmann::json tree;
};

// A configuration file that exists, before parsing.
struct Found {
  std::string location;  // "pack:<path>" or a file path
  Format format;
  std::string bytes;
};

// Finds the file with this base name, in the order that Load tells; none when there is none.
std::optional<Found> Find(std::string_view name, const std::vector<std::string>& search_dirs);

// Finds and parses the file with this base name. For each extension in order: the resource
// pack under its prefixes (also behind each search folder), then each search folder in
// order, in the sub-folders "", "config/" and "manifest/config". The first file that exists
// is parsed; its parse error, or "not found", is the error.
Result<Loaded> Load(std::string_view name, const std::vector<std::string>& search_dirs);

// The value at a dotted key, or none when some element of the path is absent.
const nlohmann::json* Get(const nlohmann::json& tree, std::string_view dotted_key);

// Conversions of the settings: boolean (a text is off when it is empty, "0", "no", "off"
// or "false" in any case), integer (a number or a text holding one), text (the value's text
// form) and list of texts. None when the value cannot be converted.
std::optional<bool> AsBool(const nlohmann::json& value);
std::optional<long long> AsInt(const nlohmann::json& value);
std::optional<std::string> AsText(const nlohmann::json& value);
std::optional<std::vector<std::string>> AsTextList(const nlohmann::json& value);

}  // namespace reelwick::global::config

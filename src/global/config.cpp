#include "global/config.h"

#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>

#include "global/text.h"
#include "packed/pack.h"

namespace reelwick::global::config {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Settings nest a few levels at most. The conversions below recurse, so deeper trees, and
// YAML aliases that refer back to their own anchor, are refused rather than left to
// exhaust the stack.
constexpr int kMaxDepth = 64;

void CheckDepth(int depth) {
  if (depth > kMaxDepth) {
    throw std::runtime_error("nested deeper than " + std::to_string(kMaxDepth) +
                             " levels (or an alias that refers to itself)");
  }
}

json FromToml(const toml::node& node, int depth = 0) {
  CheckDepth(depth);
  if (auto* table = node.as_table()) {
    json out = json::object();
    for (const auto& [key, value] : *table)
      out[std::string(key.str())] = FromToml(value, depth + 1);
    return out;
  }
  if (auto* array = node.as_array()) {
    json out = json::array();
    for (const auto& value : *array) out.push_back(FromToml(value, depth + 1));
    return out;
  }
  if (auto* v = node.as_string()) return v->get();
  if (auto* v = node.as_integer()) return v->get();
  if (auto* v = node.as_floating_point()) return v->get();
  if (auto* v = node.as_boolean()) return v->get();
  std::ostringstream text;  // dates and times keep their TOML text form
  node.visit([&](const auto& value) { text << value; });
  return text.str();
}

// YAML scalars stay texts: the settings' own conversions type them.
json FromYaml(const YAML::Node& node, int depth = 0) {
  CheckDepth(depth);
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      json out = json::object();
      for (const auto& item : node)
        out[item.first.as<std::string>()] = FromYaml(item.second, depth + 1);
      return out;
    }
    case YAML::NodeType::Sequence: {
      json out = json::array();
      for (const auto& item : node) out.push_back(FromYaml(item, depth + 1));
      return out;
    }
    case YAML::NodeType::Scalar:
      return node.Scalar();
    default:
      return nullptr;
  }
}

// Sets tree[a][b][c] = value for the dotted key "a.b.c".
void SetDotted(json& tree, const std::string& dotted_key, json value) {
  json* at = &tree;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = dotted_key.find('.', start);
    std::string part = dotted_key.substr(start, dot == std::string::npos ? dot : dot - start);
    if (!at->is_object()) *at = json::object();
    at = &(*at)[part];
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  *at = std::move(value);
}

// INI: "[section]" headers (dots nest), "key = value" lines, ";" and "#" comments, optional
// quotes around a value. No line-length limit.
Result<json> ParseIni(std::string_view bytes) {
  json tree = json::object();
  std::string section;
  std::istringstream in{std::string(bytes)};
  std::string raw;
  for (int number = 1; std::getline(in, raw); ++number) {
    std::string line = std::string(global::Trim(raw));
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']')
        return Error("ini: line " + std::to_string(number) + ": unclosed section");
      section = std::string(global::Trim(std::string_view(line).substr(1, line.size() - 2)));
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos)
      return Error("ini: line " + std::to_string(number) + ": expected key = value");
    std::string key = std::string(global::Trim(std::string_view(line).substr(0, eq)));
    std::string value = std::string(global::Trim(std::string_view(line).substr(eq + 1)));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (key.empty()) return Error("ini: line " + std::to_string(number) + ": empty key");
    SetDotted(tree, section.empty() ? key : section + "." + key, value);
  }
  return tree;
}

// Java-style properties: "key=value", "key: value" or "key value"; "#" and "!" comments;
// a trailing backslash continues the line. Dotted keys nest.
Result<json> ParseProperties(std::string_view bytes) {
  json tree = json::object();
  std::istringstream in{std::string(bytes)};
  std::string raw;
  std::string logical;
  while (std::getline(in, raw)) {
    std::string line =
        logical.empty() ? std::string(global::Trim(raw)) : logical + std::string(global::Trim(raw));
    logical.clear();
    if (line.empty() || line[0] == '#' || line[0] == '!') continue;
    if (line.back() == '\\') {
      logical = line.substr(0, line.size() - 1);
      continue;
    }
    std::size_t split = line.find_first_of("=: \t");
    std::string key = std::string(global::Trim(std::string_view(line).substr(0, split)));
    std::string value;
    if (split != std::string::npos) {
      std::size_t start = line.find_first_not_of(" \t", split);
      if (start != std::string::npos && (line[start] == '=' || line[start] == ':')) ++start;
      value = start == std::string::npos
                  ? ""
                  : std::string(global::Trim(std::string_view(line).substr(start)));
    }
    if (!key.empty()) SetDotted(tree, key, value);
  }
  return tree;
}

json FromXml(const pugi::xml_node& node, int depth = 0) {
  CheckDepth(depth);
  bool has_elements = false;
  for (auto child : node.children()) has_elements |= child.type() == pugi::node_element;
  if (!has_elements) return std::string(node.text().get());
  json out = json::object();
  for (auto child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    json value = FromXml(child, depth + 1);
    std::string name = child.name();
    if (!out.contains(name)) {
      out[name] = std::move(value);
    } else {  // a repeated element becomes a list
      // Element values are texts or objects, never lists, so a list here is a repetition.
      if (!out[name].is_array()) out[name] = json::array({out[name]});
      out[name].push_back(std::move(value));
    }
  }
  return out;
}

// XML: the root element is the file's wrapper; its children form the tree. Repeated
// elements make a list.
Result<json> ParseXml(std::string_view bytes) {
  pugi::xml_document doc;
  auto result = doc.load_buffer(bytes.data(), bytes.size());
  if (!result) return Error(std::string("xml: ") + result.description());
  auto root = doc.document_element();
  if (!root) return Error("xml: no root element");
  json tree = FromXml(root);
  if (!tree.is_object()) tree = json::object();
  return tree;
}

std::optional<std::string> ReadFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Joins pack path pieces into the pack's normal form: no leading "/", no doubled "/".
std::string PackPath(std::string_view dir, std::string_view prefix, std::string_view file) {
  std::string joined = std::string(dir) + "/" + std::string(prefix) + "/" + std::string(file);
  std::string out;
  for (char c : joined) {
    if (c == '/' && (out.empty() || out.back() == '/')) continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

const std::vector<Extension>& Extensions() {
  static const std::vector<Extension> kExtensions{{"toml", Format::kToml},
                                                  {"yaml", Format::kYaml},
                                                  {"yml", Format::kYaml},
                                                  {"json", Format::kJson},
                                                  {"ini", Format::kIni},
                                                  {"xml", Format::kXml},
                                                  {"properties", Format::kProperties}};
  return kExtensions;
}

Result<json> Parse(Format format, std::string_view bytes) {
  try {
    switch (format) {
      case Format::kToml:
        return FromToml(toml::parse(bytes));
      case Format::kYaml: {
        json tree = FromYaml(YAML::Load(std::string(bytes)));
        return tree.is_object() ? tree : json::object();
      }
      case Format::kJson: {
        json tree = json::parse(bytes);
        return tree.is_object() ? tree : json::object();
      }
      case Format::kIni:
        return ParseIni(bytes);
      case Format::kXml:
        return ParseXml(bytes);
      case Format::kProperties:
        return ParseProperties(bytes);
    }
  } catch (const toml::parse_error& e) {
    std::ostringstream text;
    text << "toml: " << e.description() << " at line " << e.source().begin.line;
    return Error(text.str());
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  return Error("unknown configuration format");
}

std::optional<Found> Find(std::string_view name, const std::vector<std::string>& search_dirs) {
  static const std::vector<std::string_view> kPackPrefixes{"",
                                                           "/",
                                                           "config/",
                                                           "config",
                                                           "/config",
                                                           "/config/",
                                                           "manifest/config/",
                                                           "manifest/config",
                                                           "/manifest/config",
                                                           "/manifest/config/"};
  static const std::vector<std::string_view> kDiskFolders{"", "config", "manifest/config"};
  for (const auto& [extension, format] : Extensions()) {
    std::string file = std::string(name) + "." + std::string(extension);
    std::vector<std::string_view> pack_dirs{""};
    for (const auto& dir : search_dirs) pack_dirs.push_back(dir);
    for (auto dir : pack_dirs) {
      for (auto prefix : kPackPrefixes) {
        std::string path = PackPath(dir, prefix, file);
        if (auto bytes = packed::Find(path))
          return Found{"pack:" + path, format, std::string(*bytes)};
      }
    }
    for (const auto& dir : search_dirs) {
      for (auto folder : kDiskFolders) {
        fs::path path = fs::path(dir) / folder / file;
        if (auto bytes = ReadFile(path)) return Found{path.string(), format, std::move(*bytes)};
      }
    }
  }
  return std::nullopt;
}

Result<Loaded> Load(std::string_view name, const std::vector<std::string>& search_dirs) {
  if (std::optional<Found> found = Find(name, search_dirs)) {
    auto tree = Parse(found->format, found->bytes);
    if (!tree) {
      if (found->location.rfind("pack:", 0) == 0) return tree.error();
      return Error(found->location + ": " + tree.error().message());
    }
    return Loaded{found->location, std::move(tree).value()};
  }
  std::string where;
  for (const auto& dir : search_dirs) where += (where.empty() ? "" : ", ") + dir;
  return Error("configuration file \"" + std::string(name) + "\" not found in: " + where);
}

const json* Get(const json& tree, std::string_view dotted_key) {
  const json* at = &tree;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = dotted_key.find('.', start);
    std::string part(dotted_key.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (at->is_object()) {
      auto it = at->find(part);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
      if (ec != std::errc() || end != part.data() + part.size() || index >= at->size())
        return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
    if (dot == std::string_view::npos) return at;
    start = dot + 1;
  }
}

std::optional<bool> AsBool(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    std::string text = global::Lower(value.get<std::string>());
    return !(text.empty() || text == "0" || text == "no" || text == "off" || text == "false");
  }
  if (value.is_null()) return false;
  return !value.empty();
}

std::optional<long long> AsInt(const json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    // A float outside long long's range (or NaN) names no setting value; converting it
    // would be undefined.
    double number = value.get<double>();
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (!(number >= -kLimit && number < kLimit)) return std::nullopt;
    return static_cast<long long>(number);
  }
  if (value.is_string()) {
    std::string text = std::string(global::Trim(value.get<std::string>()));
    long long number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return number;
  }
  return std::nullopt;
}

std::optional<std::string> AsText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number()) return value.dump();
  if (value.is_null()) return std::nullopt;
  // Keys and texts of a file are not always valid UTF-8; dumping must not throw on them.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<std::string>> AsTextList(const json& value) {
  std::vector<std::string> out;
  if (value.is_array()) {
    for (const auto& item : value) {
      auto text = AsText(item);
      out.push_back(text ? *text : "");
    }
    return out;
  }
  if (auto text = AsText(value)) return std::vector<std::string>{*text};
  return std::nullopt;
}

}  // namespace reelwick::global::config

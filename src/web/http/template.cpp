#include "web/http/template.h"

#include <kainjow/mustache.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "packed/pack.h"

namespace reelwick::web::http {
namespace {

namespace mustache = kainjow::mustache;

constexpr std::string_view kTemplateRoot = "resource/template/";

mustache::data ToData(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      mustache::data out(mustache::data::type::object);
      for (const auto& [key, item] : value.items()) out.set(key, ToData(item));
      return out;
    }
    case nlohmann::json::value_t::array: {
      mustache::data out(mustache::data::type::list);
      for (const auto& item : value) out.push_back(ToData(item));
      return out;
    }
    case nlohmann::json::value_t::string:
      return mustache::data(value.get<std::string>());
    case nlohmann::json::value_t::boolean:
      return mustache::data(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return mustache::data(value.dump());
    default:
      return mustache::data(false);
  }
}

// A rendering context whose partials come from the resource pack's template folder,
// fetched when a template names them. Variable lookup follows the engine's own rules
// (innermost context first, dotted names walk into objects).
class PackContext : public mustache::basic_context<std::string> {
 public:
  explicit PackContext(const mustache::data* root) { push(root); }

  void push(const mustache::data* data) override { items_.insert(items_.begin(), data); }
  void pop() override { items_.erase(items_.begin()); }

  const mustache::data* get(const std::string& name) const override {
    if (name == ".") return items_.front();
    std::vector<std::string> names = mustache::split(name, '.');
    for (const mustache::data* item : items_) {
      const mustache::data* var = item;
      for (const std::string& n : names) {
        var = var->get(n);
        if (!var) break;
      }
      if (var) return var;
    }
    return nullptr;
  }

  const mustache::data* get_partial(const std::string& name) const override {
    auto cached = partials_.find(name);
    if (cached != partials_.end()) return &cached->second;
    auto text = packed::Find(std::string(kTemplateRoot) + name);
    if (!text) {
      missing_.insert(name);
      return nullptr;
    }
    return &partials_.emplace(name, mustache::data(std::string(*text))).first->second;
  }

  const std::set<std::string>& Missing() const { return missing_; }

 private:
  std::vector<const mustache::data*> items_;
  mutable std::map<std::string, mustache::data> partials_;
  mutable std::set<std::string> missing_;
};

}  // namespace

Result<std::string> RenderText(std::string_view text, const nlohmann::json& data) {
  mustache::mustache tmpl{std::string(text)};
  if (!tmpl.is_valid()) return Error("template: " + tmpl.error_message());
  mustache::data root = ToData(data);
  PackContext context(&root);
  std::ostringstream out;
  tmpl.render(context, out);
  if (!tmpl.is_valid()) return Error("template: " + tmpl.error_message());
  if (!context.Missing().empty()) {
    return Error("template: partial not found: " + *context.Missing().begin());
  }
  return out.str();
}

Result<std::string> Render(std::string_view path, const nlohmann::json& data) {
  auto text = packed::Find(std::string(kTemplateRoot) + std::string(path));
  if (!text) return Error("template not found: " + std::string(path));
  return RenderText(*text, data);
}

}  // namespace reelwick::web::http

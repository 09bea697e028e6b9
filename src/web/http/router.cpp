#include "web/http/router.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "packed/pack.h"
#include "web/http/open_beneath.h"
#include "web/http/path.h"

namespace reelwick::web::http {

// ---- Group: thin forwarding to the router that owns it.

Group::Group(detail::Router* router, const Group* parent, std::string prefix)
    : router_(router), parent_(parent), prefix_(std::move(prefix)) {}

Group& Group::Use(Middleware middleware) {
  middleware_.push_back(std::move(middleware));
  return *this;
}

Group& Group::Sub(std::string_view prefix) {
  return router_->NewGroup(this, prefix);
}

Group& Group::Get(std::string_view pattern, Handler handler) {
  return Handle("GET", pattern, std::move(handler));
}

Group& Group::Post(std::string_view pattern, Handler handler) {
  return Handle("POST", pattern, std::move(handler));
}

Group& Group::Handle(std::string_view method, std::string_view pattern, Handler handler) {
  router_->AddRoute(method, *this, pattern, std::move(handler));
  return *this;
}

Group& Group::BindHook(std::string_view pattern, Hook hook) {
  std::string full = prefix_ == "/" ? std::string(pattern) : prefix_ + std::string(pattern);
  if (full.empty() || full.front() != '/') full.insert(full.begin(), '/');
  router_->AddHook(std::move(full), std::move(hook));
  return *this;
}

namespace detail {
namespace {

namespace fs = std::filesystem;

const char kInternalError[] = "Internal Server Error";

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

void AnswerInternalError(Response& res) {
  res.ClearBody();
  res.SetStatus(500);
  res.RemoveHeader("Content-Type");
  res.Write(kInternalError);
}

}  // namespace

bool CheckResponseFile(Response& res) {
  const FileSource& file = res.File();
  switch (file.kind) {
    case FileSource::Kind::kNone:
      return false;
    case FileSource::Kind::kPack:
      if (packed::Find(file.path)) return true;
      res.ClearBody();
      res.SetStatus(404);
      return false;
    case FileSource::Kind::kDisk: {
      std::optional<struct stat> info;
      if (file.root.empty()) {
        struct stat followed {};
        if (::stat(file.path.c_str(), &followed) == 0) info = followed;
      } else {
        info = StatBeneath(file.root, file.relative);
      }
      if (info && S_ISREG(info->st_mode)) return true;
      bool folder = info && S_ISDIR(info->st_mode);
      res.ClearBody();
      res.SetStatus(folder ? 403 : 404);
      return false;
    }
  }
  return false;
}

Router::Router(std::size_t max_path_bytes) : max_path_bytes_(max_path_bytes) {
  groups_.push_back(std::unique_ptr<Group>(new Group(this, nullptr, "/")));
}

std::string Router::JoinPaths(std::string_view base, std::string_view rest) {
  std::string out;
  for (std::string_view part : SplitPath(base)) out.append("/").append(part);
  for (std::string_view part : SplitPath(rest)) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

Group& Router::NewGroup(const Group* parent, std::string_view prefix) {
  std::string full = JoinPaths(parent ? parent->Prefix() : "/", prefix);
  groups_.push_back(std::unique_ptr<Group>(new Group(this, parent, std::move(full))));
  return *groups_.back();
}

std::vector<Router::Segment> Router::ParsePattern(std::string_view full_path) {
  std::vector<Segment> segments;
  for (std::string_view part : SplitPath(full_path)) {
    Segment segment;
    auto open = part.find('{');
    auto close = part.find('}', open == std::string_view::npos ? 0 : open);
    if (open != std::string_view::npos && close != std::string_view::npos && close > open + 1) {
      segment.is_param = true;
      segment.literal = std::string(part.substr(0, open));
      segment.name = std::string(part.substr(open + 1, close - open - 1));
      segment.suffix = std::string(part.substr(close + 1));
    } else {
      segment.literal = std::string(part);
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

void Router::AddRoute(std::string_view method, const Group& group, std::string_view pattern,
                      Handler handler) {
  routes_.push_back({Upper(method), ParsePattern(JoinPaths(group.Prefix(), pattern)), &group,
                     std::move(handler)});
}

void Router::AddHook(std::string pattern, Hook hook) {
  hooks_.push_back({std::move(pattern), std::move(hook)});
}

MaybeError Router::AddStaticPath(std::string_view prefix, std::string_view folder) {
  Mount mount;
  mount.prefix = JoinPaths("/", prefix);
  std::string pack_folder(folder);
  while (pack_folder.size() > 1 && pack_folder.back() == '/') pack_folder.pop_back();
  mount.in_pack = !pack_folder.empty() && packed::IsFolder(pack_folder);
  std::error_code ec;
  fs::path disk = fs::absolute(fs::path(std::string(folder)), ec);
  if (!ec) disk = disk.lexically_normal();
  std::string disk_folder = disk.string();
  while (disk_folder.size() > 1 && disk_folder.back() == '/') disk_folder.pop_back();
  mount.on_disk = !ec && IsDirectory(disk_folder);
  if (!mount.in_pack && !mount.on_disk) {
    return Error("static path \"" + std::string(folder) +
                 "\" does not exist in the resource pack or on disk");
  }
  // One folder name serves both lookups; a pack folder found on disk too (relative
  // to the working folder) is looked up in the pack only.
  mount.folder = mount.in_pack ? pack_folder : disk_folder;
  if (mount.in_pack) mount.on_disk = false;
  mounts_.push_back(std::move(mount));
  std::stable_sort(mounts_.begin(), mounts_.end(), [](const Mount& a, const Mount& b) {
    return a.prefix.size() > b.prefix.size();
  });
  return std::nullopt;
}

void Router::SetStatusHandler(int status, Handler handler) {
  status_handlers_[status] = std::move(handler);
}

std::optional<std::vector<int>> Router::Match(
    const Route& route, const std::vector<std::string>& segments,
    std::map<std::string, std::string, std::less<>>* params) {
  if (route.segments.size() != segments.size()) return std::nullopt;
  std::vector<int> score;
  score.reserve(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& pattern = route.segments[i];
    const std::string& text = segments[i];
    if (!pattern.is_param) {
      if (text != pattern.literal) return std::nullopt;
      score.push_back(2);
      continue;
    }
    size_t fixed = pattern.literal.size() + pattern.suffix.size();
    if (text.size() <= fixed || text.compare(0, pattern.literal.size(), pattern.literal) != 0 ||
        text.compare(text.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) !=
            0) {
      return std::nullopt;
    }
    if (params) {
      (*params)[pattern.name] = text.substr(pattern.literal.size(), text.size() - fixed);
    }
    score.push_back(fixed > 0 ? 1 : 0);
  }
  return score;
}

std::optional<Router::StaticHit> Router::LookupInMount(const Mount& mount,
                                                       std::string_view rest) const {
  std::string path = mount.folder + std::string(rest);
  if (mount.in_pack) {
    if (packed::Find(path)) return StaticHit{{FileSource::Kind::kPack, path, {}, {}}, false};
    if (packed::IsFolder(path)) {
      if (!index_file_.empty()) {
        std::string index = path + "/" + index_file_;
        if (packed::Find(index)) return StaticHit{{FileSource::Kind::kPack, index, {}, {}}, false};
      }
      return StaticHit{{}, true};
    }
  }
  if (mount.on_disk) {
    // Nothing below the folder is reached through a symbolic link.
    auto disk_file = [&](std::string relative) {
      return StaticHit{{FileSource::Kind::kDisk, mount.folder + relative, mount.folder, relative},
                       false};
    };
    std::optional<struct stat> info = StatBeneath(mount.folder, rest);
    if (info && S_ISREG(info->st_mode)) return disk_file(std::string(rest));
    if (info && S_ISDIR(info->st_mode)) {
      if (!index_file_.empty()) {
        std::string index = std::string(rest) + "/" + index_file_;
        if (auto index_info = StatBeneath(mount.folder, index);
            index_info && S_ISREG(index_info->st_mode)) {
          return disk_file(std::move(index));
        }
      }
      return StaticHit{{}, true};
    }
  }
  return std::nullopt;
}

std::optional<Router::StaticHit> Router::ResolveStatic(const std::string& path) const {
  for (const Mount& mount : mounts_) {
    std::string_view rest;
    if (mount.prefix == "/") {
      rest = path == "/" ? std::string_view() : std::string_view(path);
    } else {
      if (!IStartsWith(path, mount.prefix)) continue;
      if (path.size() != mount.prefix.size() && path[mount.prefix.size()] != '/') continue;
      rest = std::string_view(path).substr(mount.prefix.size());
    }
    if (!IsContainedPath(rest)) continue;
    if (auto hit = LookupInMount(mount, rest)) return hit;
  }
  return std::nullopt;
}

void Router::RunHooks(RequestContext& ctx) const {
  for (const HookEntry& entry : hooks_) {
    if (ctx.Ended()) return;
    if (!WildcardMatch(entry.pattern, ctx.Req().path)) continue;
    entry.hook(ctx);
  }
}

void Router::RunRoute(RequestContext& ctx, const std::vector<std::string>& segments) const {
  std::string_view method = ctx.Req().method;
  if (method == "HEAD") method = "GET";
  const Route* best = nullptr;
  std::vector<int> best_score;
  for (const Route& route : routes_) {
    if (route.method != method) continue;
    auto score = Match(route, segments, nullptr);
    if (score && (!best || *score > best_score)) {
      best = &route;
      best_score = std::move(*score);
    }
  }
  if (!best) {
    ctx.Res().SetStatus(404);
    return;
  }
  Match(*best, segments, &ctx.Req().params);

  std::vector<const Group*> lineage;
  for (const Group* g = best->group; g; g = g->parent_) lineage.push_back(g);
  std::vector<const Middleware*> chain;
  for (auto it = lineage.rbegin(); it != lineage.rend(); ++it) {
    for (const Middleware& m : (*it)->middleware_) chain.push_back(&m);
  }

  // Each middleware gets a "next" that runs the rest of the chain.
  struct Runner {
    RequestContext& ctx;
    const std::vector<const Middleware*>& chain;
    const Handler& handler;
    void Run(size_t i) const {
      if (ctx.Ended()) return;
      if (i == chain.size()) {
        ctx.MarkHandlerReached();
        handler(ctx);
        return;
      }
      (*chain[i])(ctx, [this, i] { Run(i + 1); });
    }
  };
  Runner{ctx, chain, best->handler}.Run(0);
}

void Router::Finish(RequestContext& ctx) const {
  Response& res = ctx.Res();
  bool has_file = CheckResponseFile(res);
  if (res.Status() == 0) {
    if (ctx.GetError() && res.Body().empty() && !has_file) {
      AnswerInternalError(res);
    } else if (has_file || !res.Body().empty() || ctx.HandlerReached()) {
      res.SetStatus(200);
    } else {
      res.SetStatus(404);
    }
  }
  auto handler = status_handlers_.find(res.Status());
  if (handler == status_handlers_.end()) return;
  int status = res.Status();
  res.ClearBody();
  try {
    handler->second(ctx);
  } catch (...) {
    AnswerInternalError(res);
    return;
  }
  CheckResponseFile(res);
  if (res.Status() == 0) res.SetStatus(status);
}

void Router::Dispatch(RequestContext& ctx) const {
  Request& req = ctx.Req();
  Response& res = ctx.Res();
  if (req.target.size() > max_path_bytes_) {
    res.SetStatus(414);
    res.Write("URI Too Long");
    return;
  }
  auto target = ParseTarget(req.target);
  if (!target) {
    res.SetStatus(400);
    res.Write("Bad Request");
    return;
  }
  req.path = target->path;
  req.trailing_slash = target->trailing_slash;
  req.query = ParseQuery(target->query);

  try {
    auto hit = ResolveStatic(req.path);
    RunHooks(ctx);
    if (!ctx.Ended()) {
      if (hit && hit->forbidden) {
        res.ClearBody();
        res.SetStatus(403);
      } else if (hit) {
        if (hit->source.kind == FileSource::Kind::kDisk) {
          res.ServeFileBeneath(hit->source.root, hit->source.relative);
        } else {
          res.ServePackFile(hit->source.path);
        }
      } else {
        RunRoute(ctx, target->segments);
      }
    }
  } catch (...) {
    AnswerInternalError(res);
  }
  Finish(ctx);
}

}  // namespace detail
}  // namespace reelwick::web::http

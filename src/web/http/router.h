// The non-network half of the server: groups, routes, hooks, static paths and status
// handlers, and Dispatch(), which takes one request through them (see context.h).
// Internal to the framework; the public face is Server and Group.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "global/error.h"
#include "web/http/context.h"
#include "web/http/server.h"

namespace reelwick::web::http::detail {

class Router {
 public:
  explicit Router(std::size_t max_path_bytes);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  Group& Root() { return *groups_.front(); }
  // A group below parent, or a top-level group when parent is null.
  Group& NewGroup(const Group* parent, std::string_view prefix);
  void AddRoute(std::string_view method, const Group& group, std::string_view pattern,
                Handler handler);
  void AddHook(std::string pattern, Hook hook);
  MaybeError AddStaticPath(std::string_view prefix, std::string_view folder);
  void SetIndexFile(std::string name) { index_file_ = std::move(name); }
  void SetStatusHandler(int status, Handler handler);

  void Dispatch(RequestContext& ctx) const;

  // "/a" + "/b/" -> "/a/b"; "/" + "" -> "/". Runs of "/" collapse.
  static std::string JoinPaths(std::string_view base, std::string_view rest);

 private:
  struct Segment {
    bool is_param = false;
    std::string literal;  // whole text of a literal segment, or text before the parameter
    std::string suffix;   // text after the parameter
    std::string name;     // parameter name
  };
  struct Route {
    std::string method;
    std::vector<Segment> segments;
    const Group* group;
    Handler handler;
  };
  struct HookEntry {
    std::string pattern;
    Hook hook;
  };
  struct Mount {
    std::string prefix;  // normalised, e.g. "/z"
    std::string folder;  // pack folder or absolute disk folder, without trailing "/"
    bool in_pack = false;
    bool on_disk = false;
  };
  struct StaticHit {
    FileSource source;
    bool forbidden = false;  // a folder without index file
  };

  static std::vector<Segment> ParsePattern(std::string_view full_path);
  // Score of a match (higher is more specific), or none when route does not match.
  static std::optional<std::vector<int>> Match(
      const Route& route, const std::vector<std::string>& segments,
      std::map<std::string, std::string, std::less<>>* params);
  std::optional<StaticHit> ResolveStatic(const std::string& path) const;
  std::optional<StaticHit> LookupInMount(const Mount& mount, std::string_view rest) const;
  void RunHooks(RequestContext& ctx) const;
  void RunRoute(RequestContext& ctx, const std::vector<std::string>& segments) const;
  void Finish(RequestContext& ctx) const;

  std::size_t max_path_bytes_;
  std::deque<std::unique_ptr<Group>> groups_;
  std::vector<Route> routes_;
  std::vector<HookEntry> hooks_;
  std::vector<Mount> mounts_;  // longest prefix first
  std::string index_file_ = "vidorra.html";
  std::map<int, Handler> status_handlers_;
};

// Checks a file the response names: a missing one turns the status to 404 and a folder
// to 403 (the file is dropped). True when the file can be served.
bool CheckResponseFile(Response& res);

}  // namespace reelwick::web::http::detail

#include "ffmpeg/player_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "ffmpeg/process.h"
#include "global/files.h"
#include "global/text.h"
#include "global/token.h"
#include "library/layout.h"
#include "packed/pack.h"

namespace reelwick::ffmpeg {

namespace fs = std::filesystem;

std::string EscapeJsString(std::string_view text) {
  // The player page's inline script also keeps ">" and "&" out of the markup.
  return global::EscapeJsString(text, "<>&");
}

namespace {

// Replaces every placeholder in one stretch of the template with the escaped values.
void ReplacePlaceholders(std::string_view part, bool in_script, std::string_view title,
                         std::string_view playlist, std::string_view subtitle, std::string& out) {
  auto escape = [in_script](std::string_view value) {
    return in_script ? EscapeJsString(value) : EscapeHtml(value);
  };
  const std::pair<std::string_view, std::string> replacements[] = {{"###TITLE###", escape(title)},
                                                                   {"###M3U8###", escape(playlist)},
                                                                   {"###VTT###", escape(subtitle)}};
  std::size_t pos = 0;
  while (pos < part.size()) {
    std::size_t next = std::string_view::npos;
    const std::pair<std::string_view, std::string>* found = nullptr;
    for (const auto& replacement : replacements) {
      auto at = part.find(replacement.first, pos);
      if (at < next) {
        next = at;
        found = &replacement;
      }
    }
    if (!found) {
      out.append(part.substr(pos));
      break;
    }
    out.append(part.substr(pos, next - pos));
    out.append(found->second);
    pos = next + found->first.size();
  }
}

// Whether path is a WebP file with an image chunk after its header.
bool HoldsWebPImage(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char head[16] = {};
  if (!file.read(head, sizeof head)) return false;
  const std::string_view view(head, sizeof head);
  return view.substr(0, 4) == "RIFF" && view.substr(8, 4) == "WEBP" && view.substr(12, 3) == "VP8";
}

}  // namespace

std::string RenderPlayerPage(std::string_view tmpl, std::string_view title,
                             std::string_view playlist, std::string_view subtitle) {
  std::string out;
  out.reserve(tmpl.size() + 256);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    // The body of an inline script (a <script> tag without src) is JavaScript; everything
    // else in the page is HTML.
    auto open = tmpl.find("<script", pos);
    if (open == std::string_view::npos) {
      ReplacePlaceholders(tmpl.substr(pos), false, title, playlist, subtitle, out);
      break;
    }
    auto tag_end = tmpl.find('>', open);
    auto close = tag_end == std::string_view::npos ? tag_end : tmpl.find("</script", tag_end);
    if (close == std::string_view::npos) {
      ReplacePlaceholders(tmpl.substr(pos), false, title, playlist, subtitle, out);
      break;
    }
    ReplacePlaceholders(tmpl.substr(pos, tag_end + 1 - pos), false, title, playlist, subtitle, out);
    bool inline_script = tmpl.substr(open, tag_end - open).find("src=") == std::string_view::npos;
    ReplacePlaceholders(tmpl.substr(tag_end + 1, close - tag_end - 1), inline_script, title,
                        playlist, subtitle, out);
    pos = close;
    // Copy the closing tag itself before looking for the next script.
    auto close_end = tmpl.find('>', close);
    std::size_t stop = close_end == std::string_view::npos ? tmpl.size() : close_end + 1;
    out.append(tmpl.substr(pos, stop - pos));
    pos = stop;
  }
  return out;
}

MaybeError WritePlayerPage(const std::string& title, const std::string& folder,
                           std::string_view m3u8) {
  auto tmpl = packed::Find(kPlayerTemplate);
  if (!tmpl)
    return Error(std::string("open ") + kPlayerTemplate +
                 ": file does not exist in the resource pack");
  std::error_code ec;
  bool has_subtitle = fs::is_regular_file(folder + "/" + library::kSubtitleName, ec);
  std::string page = RenderPlayerPage(*tmpl, title, library::PlaylistName(m3u8),
                                      has_subtitle ? library::kSubtitleName : "");
  return global::WriteFile(folder + "/" + library::kPageName, page, 0644);
}

std::pair<long long, long long> PosterRange(double duration) {
  // The last whole second that still holds a frame: half a second before the end covers
  // frame rates down to 2 per second.
  const long long last = std::max(0LL, static_cast<long long>(std::floor(duration - 0.5)));
  long long start = std::min({static_cast<long long>(std::floor(duration)), 10LL, last});
  long long end = std::min(static_cast<long long>(std::floor(0.8 * duration)), last);
  if (end < start) end = start;
  return {start, end};
}

long long PosterSecond(double duration) {
  auto [start, end] = PosterRange(duration);
  return global::GenRand(start, end);
}

std::vector<std::string> PosterInputArgs(const std::string& iPath, long long second) {
  return {"-ss", std::to_string(second), "-i", iPath};
}

std::vector<std::string> KeyframePosterInputArgs(const std::string& iPath, long long second) {
  // One decoding thread: a keyframe or two need no more, and each thread costs frame buffers.
  return {"-threads",    "1",
          "-skip_frame", "nokey",
          "-t",          std::to_string(kPosterKeyframeWindow),
          "-ss",         std::to_string(second),
          "-i",          iPath};
}

std::vector<std::string> PosterOutputArgs(const std::string& upright) {
  std::string filter = upright.empty() ? "" : upright + ",";
  filter += "scale=-1:'min(ih," + std::to_string(kPosterMaxHeight) + ")'";
  return {"-frames:v", "1", "-c:v", "libwebp", "-vf", filter, library::kPosterName};
}

MaybeError KeepPoster(MaybeError run, long long second, const std::string& folder) {
  const std::string poster = folder + "/" + library::kPosterName;
  std::error_code ec;
  if (run || !HoldsWebPImage(poster)) {
    std::filesystem::remove(poster, ec);
    if (!run) run = Error("no poster frame at " + std::to_string(second) + " s");
  }
  return run;
}

Result<Process> StartKeyframePoster(const std::string& ffmpeg, const std::string& iPath,
                                    long long second, const std::string& folder) {
  // -nostdin: a terminal is left to the run beside it.
  std::vector<std::string> argv = {ffmpeg, "-nostdin", "-y"};
  for (auto& arg : KeyframePosterInputArgs(iPath, second)) argv.push_back(std::move(arg));
  for (auto& arg : PosterOutputArgs()) argv.push_back(std::move(arg));
  return Process::Spawn(argv, {.working_dir = folder});
}

MaybeError TakePosterAt(const std::string& ffmpeg, const std::string& iPath, long long second,
                        const std::string& folder, const std::string& upright) {
  std::vector<std::string> argv = {ffmpeg};
  // Turned as the title's video is (ffmpeg's own rotation does not mirror).
  if (!upright.empty()) argv.emplace_back("-noautorotate");
  for (auto& arg : PosterInputArgs(iPath, second)) argv.push_back(std::move(arg));
  for (auto& arg : PosterOutputArgs(upright)) argv.push_back(std::move(arg));
  return KeepPoster(RunQuietly(argv, folder), second, folder);
}

MaybeError TakePoster(const std::string& ffmpeg, const std::string& iPath, double duration,
                      const std::string& folder, const std::string& upright) {
  const long long second = PosterSecond(duration);
  MaybeError error = TakePosterAt(ffmpeg, iPath, second, folder, upright);
  // A video stream that ends before the source's stated end (a longer sound track) still has
  // its first frame.
  if (error && second > 0) error = TakePosterAt(ffmpeg, iPath, 0, folder, upright);
  return error;
}

}  // namespace reelwick::ffmpeg

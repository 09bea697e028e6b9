#include "convert/chain.h"

#include <filesystem>
#include <utility>

#include "convert/steps.h"
#include "library/address.h"

namespace reelwick::convert {

namespace {

// Steps work on absolute paths: the subtitle file beside the source is looked up in the
// source's own folder, and ffmpeg is never handed a relative name it could misread.
std::string AbsolutePath(const std::string& file) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(file, ec);
  return ec ? file : absolute.lexically_normal().string();
}

// Removes the staging folder of an encrypting run, and a work folder that never became a
// title, on every way out of the run.
class StagingCleanup {
 public:
  explicit StagingCleanup(const Context& context) : context_(context) {}
  StagingCleanup(const StagingCleanup&) = delete;
  StagingCleanup& operator=(const StagingCleanup&) = delete;
  ~StagingCleanup() {
    const library::TitleLayout& layout = context_.layout;
    if (context_.Encrypts())
      (void)library::RemoveFolder(layout.staging_folder, layout.staging_root);
    if (!context_.work_folder.empty()) {
      (void)library::RemoveFolder(context_.work_folder, layout.month_folder);
      // A month folder that this run made and left empty goes too (it fails when not empty).
      std::error_code ec;
      std::filesystem::remove(layout.month_folder, ec);
    }
  }

 private:
  const Context& context_;
};

// What the run over context made.
Converted ConvertedOf(const Context& context) {
  const library::TitleLayout& layout = context.layout;
  return {layout.title, layout.title_folder, library::AddressOf(layout.month, layout.title)};
}

}  // namespace

const std::string& Context::TranscodeFolder() const {
  return Encrypts() ? layout.staging_folder : work_folder;
}

Result<Context> MakeContext(const std::string& source, global::ConversionSettings settings,
                            const Tools& tools, const std::string& home, const std::string& tmp_dir,
                            std::time_t when) {
  // The name is judged as the user gave it, so that the error names that path.
  if (auto title = library::UsableTitleName(source); !title) return title.error();
  Context context;
  context.source = AbsolutePath(source);
  auto layout = library::LayoutFor(context.source, home, tmp_dir, when);
  if (!layout) return layout.error();
  context.layout = std::move(*layout);
  context.settings = std::move(settings);
  context.tools = {AbsolutePath(tools.ffprobe), AbsolutePath(tools.ffmpeg),
                   AbsolutePath(tools.watermark_image)};
  context.tmp_dir = tmp_dir;
  return context;
}

Result<Context> ContextFor(const Environment& environment, const std::string& source) {
  auto home = environment.home();
  if (!home) return home.error();
  return MakeContext(source, environment.settings(), environment.tools, *home, environment.tmp_dir,
                     environment.now());
}

std::vector<Step> Steps() {
  auto always = [](const Context&) { return true; };
  return {
      {"transcode", always, TranscodeStep, true},
      {"encrypt", [](const Context& c) { return c.Encrypts(); }, EncryptStep, true},
      {"finish", always, FinishStep, false},
      {"publish", [](const Context& c) { return c.Publishes(); }, PublishStep, true},
  };
}

MaybeError RunSteps(const std::vector<Step>& steps, Context& context, const Sinks& sinks,
                    const Observer& observer) {
  StagingCleanup cleanup(context);
  for (const auto& step : steps) {
    if (!step.enabled(context)) continue;
    if (sinks.stop.Raised()) return Error(kStoppedByUser);
    if (step.shown && observer.on_start) observer.on_start(step);
    MaybeError error = step.run(context, sinks);
    if (step.shown && observer.on_end) observer.on_end(step, error);
    if (error) return error;
  }
  return std::nullopt;
}

Result<Converted> Run(const Environment& environment, const std::string& source, const Sinks& sinks,
                      const Observer& observer) {
  auto context = ContextFor(environment, source);
  if (!context) return context.error();
  if (MaybeError failure = RunSteps(Steps(), *context, sinks, observer)) return *failure;
  return ConvertedOf(*context);
}

}  // namespace reelwick::convert

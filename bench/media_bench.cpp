// The timed halves of bench/media.sh: the encryption and transcode jobs (and the pieces they
// are made of) on fixtures the script prepares. Every figure is printed as one
// "RESULT name=value ..." line for the script to read.
//
// Usage:
//   reelwick_media_bench segments STAGED OUT KEY_HEX IV_HEX
//       encrypt::ts_aes over every *.ts of STAGED (sorted by name) into OUT
//   reelwick_media_bench encrypt-job WORK SOURCE
//       the whole encryption job for SOURCE; its staged title must already be in
//       WORK/run/<title> (the job's TmpDir); the library goes under WORK/home
//   reelwick_media_bench transcode WORK SOURCE RUNS
//       RUNS rounds of: the bare ffmpeg copy command, the copy-mode conversion (split at the
//       instant it last wrote its player page; a poster that is not taken beside the copy
//       run is taken after it), a poster run of its own, the job's probe (in-process) and the
//       two ffprobe probes it replaces; all on SOURCE, with the library under WORK/home
#include <fcntl.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/chain.h"
#include "encrypt/encrypt.h"
#include "ffmpeg/player_page.h"
#include "ffmpeg/probe.h"
#include "ffmpeg/transcode.h"
#include "global/settings.h"
#include "global/token.h"
#include "packed/pack.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace reelwick;

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kFfprobe = "/usr/bin/ffprobe";

int Fail(const std::string& what) {
  std::fprintf(stderr, "media bench: %s\n", what.c_str());
  return 1;
}

using Clock = std::chrono::steady_clock;

// Seconds between two instants.
double Between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Seconds taken by f.
double Timed(const std::function<void()>& f) {
  auto started = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Processor seconds (user + system) of this process and its waited-for children so far: on a
// shared machine the wall times stretch with the load, these far less.
double CpuSeconds() {
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    total += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  return total;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs argv with standard output and error on /dev/null, as a shell user running the
// command with its output discarded would; returns the wait status or -1.
// Runs argv in the folder dir, as the job runs its ffmpeg in the title folder.
int RunBare(const std::vector<std::string>& argv, const std::string& dir) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// The instant the job last wrote its player page, its last step before a poster that has a
// run of its own, on the steady clock: the page's modification time, taken relative to a
// pair of readings of both clocks made when the job started. (The file system stamps times
// with the kernel's coarse clock, a few milliseconds at most.)
std::optional<Clock::time_point> PageWritten(const std::string& page, Clock::time_point started,
                                             std::chrono::system_clock::time_point started_wall) {
  struct stat st {};
  if (::stat(page.c_str(), &st) != 0) return std::nullopt;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return started + std::chrono::duration_cast<Clock::duration>(modified - started_wall);
}

// The conversion environment of a job run under work: the library in work/home, TmpDir in
// work/run, the Debian tools, copy mode on, encryption as asked.
Result<convert::Environment> SetUpJobs(const std::string& work, bool encrypt) {
  const std::string home = work + "/home";
  std::error_code ec;
  fs::create_directories(home, ec);
  fs::create_directories(work + "/run", ec);
  if (ec) return Error("cannot create " + work + ": " + ec.message());
  if (auto error = packed::RegisterEmbedded()) return Error(error->message());
  spdlog::set_level(spdlog::level::warn);
  global::ConversionSettings settings;
  settings.ffmpeg.Copy = true;
  settings.ffmpeg.Encrypt = encrypt;
  convert::Environment environment;
  environment.settings = [settings] { return settings; };
  environment.tools = {kFfprobe, kFfmpeg, ""};
  environment.home = [home] { return Result<std::string>(home); };
  environment.tmp_dir = work + "/run";
  environment.now = [] { return std::time(nullptr); };
  return environment;
}

std::size_t SizeOf(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

std::size_t CountSuffix(const std::string& dir, std::string_view suffix) {
  auto files = global::GetSuffixFiles(dir, suffix);
  return files ? files->size() : 0;
}

int Segments(const std::string& staged, const std::string& out, const std::string& key_hex,
             const std::string& iv_hex) {
  std::string key, iv;
  if (!global::HexDecode(key_hex, key) || !global::HexDecode(iv_hex, iv))
    return Fail("key and IV must be hexadecimal");
  auto files = global::GetSuffixFiles(staged, ".ts");
  if (!files || files->empty()) return Fail("no .ts files in " + staged);
  std::size_t bytes = 0;
  for (const auto& f : *files) bytes += SizeOf(f);
  std::error_code ec;
  fs::create_directories(out, ec);
  ::sync();  // earlier writes do not land in the timed span
  MaybeError failure;
  double seconds = Timed([&] {
    for (const auto& f : *files) {
      failure = encrypt::ts_aes(f, out + "/" + fs::path(f).filename().string(), key, iv);
      if (failure) return;
    }
  });
  if (failure) return Fail(failure->message());
  std::printf("RESULT segments=%zu bytes=%zu seconds=%.4f\n", files->size(), bytes, seconds);
  return 0;
}

int EncryptJob(const std::string& work, const std::string& source) {
  auto environment = SetUpJobs(work, true);
  if (!environment) return Fail(environment.error().message());
  auto context = convert::ContextFor(*environment, source);
  if (!context) return Fail(context.error().message());
  const library::TitleLayout* layout = &context->layout;
  auto staged = global::GetSuffixFiles(layout->staging_folder, ".ts");
  if (!staged || staged->empty()) return Fail("no staged title in " + layout->staging_folder);
  // The transcode step has probed the source by the time the chain reaches encryption.
  auto facts = ffmpeg::ProbeSource(kFfprobe, source);
  if (!facts) return Fail(facts.error().message());
  context->facts = *facts;
  std::vector<convert::Step> steps;
  for (auto& step : convert::Steps())
    if (step.name != "transcode") steps.push_back(step);
  std::size_t bytes = 0;
  for (const auto& f : *staged) bytes += SizeOf(f);

  ObservableText status;
  ObservableNumber progress;
  StopSignal stop;
  ::sync();
  MaybeError failure;
  double seconds = Timed([&] {
    failure = convert::RunSteps(steps, *context, {status, progress, stop});
  });
  if (failure) return Fail("encryption job: " + failure->message());
  std::size_t written = CountSuffix(layout->title_folder, ".ts");
  if (written != staged->size())
    return Fail("the job wrote " + std::to_string(written) + " segments");
  std::printf("RESULT segments=%zu bytes=%zu seconds=%.4f folder=%s\n", staged->size(), bytes,
              seconds, layout->title_folder.c_str());
  return 0;
}

int Transcode(const std::string& work, const std::string& source, int runs) {
  auto environment = SetUpJobs(work, false);
  if (!environment) return Fail(environment.error().message());
  auto context = convert::ContextFor(*environment, source);
  if (!context) return Fail(context.error().message());
  const library::TitleLayout* layout = &context->layout;
  // The first in-process probe of a process loads libavformat; every later one is what a
  // conversion pays.
  Result<ffmpeg::SourceFacts> facts = Error("not probed");
  const double first_probe = Timed([&] { facts = ffmpeg::ProbeSource(kFfprobe, source); });
  if (!facts) return Fail(facts.error().message());
  const ffmpeg::StreamInfo* info = &facts->streams;
  const global::FfmpegSettings& settings = context->settings.ffmpeg;
  if (ffmpeg::ChooseMode(settings, *info) != ffmpeg::Mode::kCopy)
    return Fail("the source does not take copy mode (needs H.264 + AAC)");
  std::printf("first in-process probe (loads libavformat): %.3f s; poster %s the copy run\n",
              first_probe,
              ffmpeg::PosterRidesAlong(settings, *facts) ? "taken beside" : "apart from");

  // The job's own argument list, only pointed at another folder.
  const std::string bare_dir = work + "/bare";
  const auto bare_out = ffmpeg::OutputNames(settings);
  std::vector<std::string> bare =
      ffmpeg::CopyArgs(source, bare_out, *info, settings, facts->duration);
  bare.insert(bare.begin(), kFfmpeg);
  std::string shown;
  for (const auto& a : bare) shown += (shown.empty() ? "" : " ") + a;
  std::printf("bare command: %s\n", shown.c_str());

  const std::string poster_dir = work + "/poster";
  const std::string& month_folder = layout->month_folder;
  std::vector<double> bare_s, job_s, job_to_page_s, job_poster_s, poster_s, probe_s, ffprobes_s,
      bare_cpu, job_cpu, poster_cpu, ffprobes_cpu;
  for (int run = 1; run <= runs; ++run) {
    std::error_code ec;
    // Every timed step starts from a missing output folder and flushed earlier writes.
    fs::remove_all(bare_dir, ec);
    fs::create_directories(bare_dir, ec);
    ::sync();
    int status = 0;
    double cpu_before = CpuSeconds();
    bare_s.push_back(Timed([&] { status = RunBare(bare, bare_dir); }));
    bare_cpu.push_back(CpuSeconds() - cpu_before);
    if (status != 0) return Fail("bare ffmpeg failed with wait status " + std::to_string(status));

    fs::remove_all(layout->title_folder, ec);
    fs::create_directories(month_folder, ec);
    ::sync();
    ObservableText text;
    ObservableNumber progress;
    StopSignal stop;
    MaybeError failure;
    cpu_before = CpuSeconds();
    const auto started_wall = std::chrono::system_clock::now();
    const auto started = Clock::now();
    failure = convert::Run(*environment, source, {text, progress, stop}).failure();
    const auto ended = Clock::now();
    job_cpu.push_back(CpuSeconds() - cpu_before);
    if (failure) return Fail("transcode job: " + failure->message());
    const auto page_written =
        PageWritten(layout->title_folder + "/" + library::kPageName, started, started_wall);
    if (!page_written) return Fail("the job wrote no player page");
    job_s.push_back(Between(started, ended));
    job_to_page_s.push_back(Between(started, *page_written));
    job_poster_s.push_back(Between(*page_written, ended));

    ::sync();
    probe_s.push_back(Timed([&] { (void)ffmpeg::ProbeSource(kFfprobe, source); }));
    cpu_before = CpuSeconds();
    ffprobes_s.push_back(Timed([&] { (void)ffmpeg::ProbeWithFfprobe(kFfprobe, source); }));
    ffprobes_cpu.push_back(CpuSeconds() - cpu_before);

    fs::remove_all(poster_dir, ec);
    fs::create_directories(poster_dir, ec);
    ::sync();
    cpu_before = CpuSeconds();
    poster_s.push_back(
        Timed([&] { ffmpeg::TakePoster(kFfmpeg, source, facts->duration, poster_dir); }));
    poster_cpu.push_back(CpuSeconds() - cpu_before);

    const std::size_t job_segments = CountSuffix(layout->title_folder, ".ts");
    const std::size_t bare_segments = CountSuffix(bare_dir, ".ts");
    if (job_segments == 0 || job_segments != bare_segments)
      return Fail("segment counts differ: job " + std::to_string(job_segments) + ", bare " +
                  std::to_string(bare_segments));
    std::printf(
        "run %d: bare %.3f s (cpu %.3f s), job %.3f s (cpu %.3f s) = %.3f s to the page + "
        "%.3f s after it; poster run alone %.3f s, probe %.4f s, two ffprobe probes %.3f s "
        "(%zu segments)\n",
        run, bare_s.back(), bare_cpu.back(), job_s.back(), job_cpu.back(), job_to_page_s.back(),
        job_poster_s.back(), poster_s.back(), probe_s.back(), ffprobes_s.back(), job_segments);
    std::fflush(stdout);
  }
  std::printf(
      "RESULT runs=%d duration=%.2f source_bytes=%zu bare=%.4f job=%.4f "
      "job_to_page=%.4f job_poster=%.4f poster=%.4f probe=%.4f first_probe=%.4f "
      "ffprobes=%.4f bare_cpu=%.4f job_cpu=%.4f poster_cpu=%.4f ffprobes_cpu=%.4f\n",
      runs, facts->duration, SizeOf(source), Median(bare_s), Median(job_s), Median(job_to_page_s),
      Median(job_poster_s), Median(poster_s), Median(probe_s), first_probe, Median(ffprobes_s),
      Median(bare_cpu), Median(job_cpu), Median(poster_cpu), Median(ffprobes_cpu));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "segments")
    return Segments(args[1], args[2], args[3], args[4]);
  if (args.size() == 3 && args[0] == "encrypt-job") return EncryptJob(args[1], args[2]);
  if (args.size() == 4 && args[0] == "transcode")
    return Transcode(args[1], args[2], std::max(1, std::atoi(args[3].c_str())));
  std::fprintf(stderr,
               "usage: %s segments STAGED OUT KEY_HEX IV_HEX\n"
               "       %s encrypt-job WORK SOURCE\n"
               "       %s transcode WORK SOURCE RUNS\n",
               argv[0], argv[0], argv[0]);
  return 2;
}

// The conversion chain: everything that happens to one source file, shared by every driver
// (`reelwick convert`, the desktop task runner, the folder watcher's worker).
//
//   transcode -> encrypt (when the snapshot's Encrypt is on) -> finish -> publish (when the
//   snapshot's Publish is on)
//
// A run starts by taking one Context: the source, its title layout (month included), one
// snapshot of the settings and the tool paths. Every step works from that context only, so a
// change in the settings dialog applies from the next source on and no step re-derives what
// an earlier step knew (the transcode step probes the source once and leaves the duration and
// streams in the context). The chain stops at the first error and reports it; the staging
// folder of an encrypted title is removed at the end, whatever the outcome.
//
// A title is assembled in a work folder beside its title folder and moved into place by the
// finishing step once it is complete (library/title_claim.h): a run that fails or is stopped
// leaves no empty or partial title and keeps the title it would have replaced. The title name
// is claimed first: a name held by another source's title gives this one "<title> (2)", ...
//
// Every driver converts a file through Run, over the Environment the program (or a test) hands
// it, which returns what the run made (the title folder and its /hls address) or the error
// that ended it:
//   ObservableText status; ObservableNumber progress; StopSignal stop;
//   Result<convert::Converted> made = convert::Run(environment, path, {status, progress, stop});
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ffmpeg/probe.h"
#include "global/error.h"
#include "global/observable.h"
#include "global/settings.h"
#include "global/stop_signal.h"
#include "library/layout.h"

namespace reelwick::convert {

// Where a run reports: the status text of the running step ("切片中：Film.mkv"), its progress
// 0..100, and the stop signal that ends the run with kStoppedByUser.
struct Sinks {
  ObservableText& status;
  ObservableNumber& progress;
  const StopSignal& stop;
};

// The media tools a run uses.
struct Tools {
  std::string ffprobe;
  std::string ffmpeg;
  std::string watermark_image;
};

// What one run knows about its source. Fixed when the run starts, except the probe results,
// which the transcode step fills in.
struct Context {
  std::string source;                   // absolute path of the input file
  library::TitleLayout layout;          // title name, month, title and staging folders
  global::ConversionSettings settings;  // the snapshot every step reads
  Tools tools;
  std::string tmp_dir;        // holds the staging root
  ffmpeg::SourceFacts facts;  // duration and streams, probed once by the transcode step
  // The hidden folder in the month folder where the title is assembled; empty before a step
  // makes it and after the finishing step has moved it into place.
  std::string work_folder;

  bool Encrypts() const { return settings.ffmpeg.Encrypt; }
  bool Publishes() const { return settings.s3.Publish; }
  // The folder the transcode step writes: the staging folder when encrypting, else the
  // work folder of the title.
  const std::string& TranscodeFolder() const;
};

// The context of `source` for the given settings, tools, home, TmpDir and month, with the
// source and the tools' paths made absolute. Fails for a source without a usable title name.
Result<Context> MakeContext(const std::string& source, global::ConversionSettings settings,
                            const Tools& tools, const std::string& home, const std::string& tmp_dir,
                            std::time_t when);

// What a run takes from outside its source: the program's settings, tools, folders and clock,
// handed in by the driver, so that nothing in a conversion reads a process-wide value.
struct Environment {
  // One snapshot per run: a change in the settings window applies from the next source on.
  std::function<global::ConversionSettings()> settings;
  Tools tools;
  std::function<Result<std::string>()> home;  // the user's home folder (holds the library)
  std::string tmp_dir;                        // holds the staging root
  std::function<std::time_t()> now;           // the clock that names the month folder
};

// The context of `source` in `environment` now. Fails when the home folder cannot be
// determined or the title name is unusable.
Result<Context> ContextFor(const Environment& environment, const std::string& source);

// One step of the chain.
struct Step {
  std::string name;                             // "transcode", "encrypt", "finish", "publish"
  std::function<bool(const Context&)> enabled;  // asked when the chain reaches the step
  std::function<MaybeError(Context&, const Sinks&)> run;
  bool shown = true;  // a job of its own for progress displays; false for the finishing files,
                      // which belong to the job before them
};

// The steps of a conversion in their order.
std::vector<Step> Steps();

// Called around each shown step that runs (for progress displays); either may be empty.
struct Observer {
  std::function<void(const Step&)> on_start;
  std::function<void(const Step&, const MaybeError&)> on_end;
};

// Runs the enabled steps in order over `context` and returns the first error. Removes the
// staging folder at the end when the context encrypts, and a work folder that was not moved
// into place.
MaybeError RunSteps(const std::vector<Step>& steps, Context& context, const Sinks& sinks,
                    const Observer& observer = {});

// What one conversion made: the title in the library, as the run's layout named it (month
// included, so a run that crosses the end of a month is still filed where its files are).
struct Converted {
  std::string title;         // Holiday.2024
  std::string title_folder;  // <home>/Movies/Vidorra/<month>/<title>
  std::string address;       // /hls/<month>/<title>/
};

// ContextFor(environment, source), then RunSteps(Steps(), ...): the whole conversion of one
// file, and what it made.
Result<Converted> Run(const Environment& environment, const std::string& source, const Sinks& sinks,
                      const Observer& observer = {});

}  // namespace reelwick::convert

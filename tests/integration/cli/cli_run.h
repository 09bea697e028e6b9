// Shared by the tests that run the real executable from the outside: running ffmpeg to make
// fixtures, and running the program to its end with its exit status and output.
#pragma once

#include <sys/wait.h>

#include <string>
#include <vector>

#include "ffmpeg/process.h"
#include "support/program_fixture.h"

namespace reelwick::test {

// What a finished run of the program gave.
struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out, err;
};

// Runs ffmpeg quietly; false when it fails.
inline bool Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(),
              {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
  auto process = ffmpeg::Process::Spawn(args, {.stderr_to = ffmpeg::Stream::kInherit});
  return process && !process->Wait();
}

// Runs the built program with args over folders, its output kept in output_dir, to its end.
inline Outcome RunProgram(const std::vector<std::string>& args, const ProgramFolders& folders,
                          const std::string& output_dir) {
  std::vector<std::string> argv{BuiltProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  Program program(argv, ProgramOutput(output_dir + "/stdout", output_dir + "/stderr"),
                  folders.Variables());
  int status = program.Wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, program.Output(), program.Errors()};
}

}  // namespace reelwick::test

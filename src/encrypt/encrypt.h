// The encryption job: the second stage of a conversion when Encrypt is on. It takes the plain
// HLS title that the transcode job left in the staging folder, encrypts every segment with
// AES-128-CBC under a fresh key (RFC 8216's AES-128 method), rewrites the playlist with an
// EXT-X-KEY line pointing at "vidorra.key", copies the subtitles, writes the player page and
// the poster into the library's title folder, and removes the staging folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "global/error.h"
#include "global/observable.h"
#include "global/stop_signal.h"
#include "global/token.h"

namespace reelwick::encrypt {

// This module's copies of the tool paths, fixed at start-up by Init().
extern std::string ffprobePath;  // TmpDir + "/ffprobe"
extern std::string ffmpegPath;   // TmpDir + "/ffmpeg"

// The start-up step of this module (after TmpDir exists): fixes the two tool paths.
void Init();

// Points the tool paths at existing executables (tests and tools that run without a pack).
void UseTools(std::string ffprobe, std::string ffmpeg);

// `length` characters drawn uniformly from [a-zA-Z0-9] with the cryptographic random source.
std::string GenSaltE(std::size_t length);

// PKCS#7 padding to block_size: always 1..block_size bytes of that count.
using global::PKCS7Padding;

// Encrypts inputFile whole, padded with PKCS#7, with AES-CBC under key (16, 24 or 32 bytes)
// and iv (16 bytes) into outputFile (created or truncated, mode 0755). The file is streamed
// through the cipher, never held whole in memory. Returns the first failure of reading,
// setting up the cipher or writing.
MaybeError ts_aes(const std::string& inputFile, const std::string& outputFile, std::string_view key,
                  std::string_view iv);

// Copies the staged playlist to the title's playlist (created or truncated, mode 0666) with
// LF line ends, without "#EXT-X-ALLOW-CACHE:" lines, and with the key line
// #EXT-X-KEY:METHOD=AES-128,URI="vidorra.key",IV=0x<iv_hex> right after the line holding
// "#EXT-X-PLAYLIST-TYPE:VOD". Opening either file and writing fail with the system's error; a
// read failure, or a line longer than 64 KiB, ends the copy without one.
MaybeError RewritePlaylist(const std::string& staged, const std::string& target,
                           std::string_view iv_hex);

// The job: Run(source path, status, progress 0..100, stop signal) -> error or none.
MaybeError Run(const std::string& iPath, ObservableText& taskName, ObservableNumber& taskProgress,
               const StopSignal& stopCh);

}  // namespace reelwick::encrypt

// The encryption step of a conversion when Encrypt is on. It takes the plain HLS title that
// the transcode step left in the staging folder, encrypts every segment with AES-128-CBC under
// a fresh key (RFC 8216's AES-128 method), rewrites the playlist with an EXT-X-KEY line
// pointing at "vidorra.key" and copies the subtitles into the library's title folder. The
// conversion chain (convert/) prepares both folders, writes the finishing files and removes
// the staging folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "global/error.h"
#include "global/observable.h"
#include "global/stop_signal.h"
#include "global/token.h"

namespace reelwick::encrypt {

// `length` characters drawn uniformly from [a-zA-Z0-9] with the cryptographic random source.
Result<std::string> GenSaltE(std::size_t length);

// PKCS#7 padding to block_size: always 1..block_size bytes of that count.
using global::PKCS7Padding;

// Encrypts input_file whole, padded with PKCS#7, with AES-CBC under key (16, 24 or 32 bytes)
// and iv (16 bytes) into output_file (created or truncated, mode 0644). The file is streamed
// through the cipher, never held whole in memory. Returns the first failure of reading,
// setting up the cipher or writing.
MaybeError ts_aes(const std::string& input_file, const std::string& output_file,
                  std::string_view key, std::string_view iv);

// Copies the staged playlist to the title's playlist (created or truncated, mode 0644) with
// LF line ends, without "#EXT-X-ALLOW-CACHE:" lines, and with the key line
// #EXT-X-KEY:METHOD=AES-128,URI="vidorra.key",IV=0x<iv_hex> right after the line holding
// "#EXT-X-PLAYLIST-TYPE:VOD". Opening either file and writing fail with the system's error; a
// read failure, or a line longer than 64 KiB, ends the copy without one.
MaybeError RewritePlaylist(const std::string& staged, const std::string& target,
                           std::string_view iv_hex);

// Encrypts the staged title in `staging` into the emptied title folder `folder`: the key file
// first, then every segment "*.<ts>" with progress 0..100, then the playlist "vidorra.<m3u8>"
// and the subtitles when there are any. A title of several renditions also gets every media
// playlist of segments rewritten the same way and its WebVTT renditions copied; its
// master playlist, which names no segment, is copied as it is. Returns "stopped by user" when the
// signal is seen between segments, the first failure of writing the key, a segment or the playlist,
// or none.
MaybeError EncryptTitle(const std::string& staging, const std::string& folder,
                        std::string_view m3u8, std::string_view ts, ObservableNumber& progress,
                        const StopSignal& stop);

}  // namespace reelwick::encrypt

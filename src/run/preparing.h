// What to run to make a file zelk reads out of one it refuses: most such
// files come from tools that write another layout (a LIST chunk before the
// data, stereo, 24 bits, float, the sizes of a stream written to a pipe),
// and one FFmpeg command turns each of them into the layout zelk reads.
#pragma once

#include <cstdint>
#include <string>

// `text` as one word for a POSIX shell: as it is when it holds only letters,
// digits and ._-+=/, otherwise in single quotes.
std::string shell_quoted(const std::string& text);

// The FFmpeg command that makes, next to `source_name`, a mono 16-bit WAV at
// `dest_rate` Hz that zelk reads: the source with "-<rate>.wav" in place of
// its extension.
std::string preparing_command(const std::string& source_name, std::uint32_t dest_rate);

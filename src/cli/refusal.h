// Why a source was refused, in words a user can act on. zelk reads one
// layout only; most files that miss it come from tools that write another
// (a LIST chunk before the data, stereo, 24 bits, float, the sizes of a
// stream written to a pipe), and one FFmpeg command turns each of them into
// a file zelk reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the header holds that zelk does not read, as a phrase that follows
// the file's name ("has a LIST chunk before its data"); several causes are
// joined with "; ". `header` holds the `size` bytes read of the first 44.
std::string refusal_cause(const std::uint8_t* header, std::size_t size);

// `text` as one word for a POSIX shell: as it is when it holds only letters,
// digits and ._-+=/, otherwise in single quotes.
std::string shell_quoted(const std::string& text);

// The FFmpeg command that makes, next to `source_name`, a mono 16-bit WAV at
// `dest_rate` Hz that zelk reads: the source with "-<rate>.wav" in place of
// its extension.
std::string preparing_command(const std::string& source_name, std::uint32_t dest_rate);

// The one line said about a refused source: its name, the cause and the command.
std::string refusal_hint(const std::uint8_t* header, std::size_t size,
                         const std::string& source_name, std::uint32_t dest_rate);

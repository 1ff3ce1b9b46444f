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

// The name of the WAV file that preparing_command() makes of `source_name`:
// the source's with "-<extension>-<rate>.wav" in place of its extension
// ("music.mp3" gives "music-mp3-15625.wav"), so that two sources of one stem
// never make one file; "-<rate>.wav" added to a name without one.
std::string prepared_name(const std::string& source_name, std::uint32_t dest_rate);

// The FFmpeg command that makes, next to `source_name`, a mono 16-bit WAV at
// `dest_rate` Hz that zelk reads, named by prepared_name().
std::string preparing_command(const std::string& source_name, std::uint32_t dest_rate);

// The zelk command to run on what preparing_command() made, with the rate
// and -q as given.
std::string command_after_preparing(const std::string& source_name, const std::string& dest_name,
                                    std::uint32_t dest_rate, bool quality);

// zelk -p's command for a source zelk reads only with -p, with the rate and
// -q as given.
std::string prepare_option_command(const std::string& source_name, const std::string& dest_name,
                                   std::uint32_t dest_rate, bool quality);

// A length of `frames` frames at `rate` Hz as minutes, seconds and
// hundredths: "3:02.50".
std::string length_text(std::uint64_t frames, std::uint32_t rate);

// The one line zelk -p says of its source: what it was, and what was done.
std::string prepared_line(const std::string& source_name, const std::string& kind,
                          std::uint32_t rate, unsigned channels, std::uint64_t frames,
                          std::uint32_t dest_rate);

// The line said of a WAV source whose data chunk ends early: the bytes of it
// there, of those its header states, and `prepare_command` (zelk -p's, which
// converts what is there) when it is not empty.
std::string data_cut_line(const std::string& source_name, std::uint64_t held, std::uint64_t stated,
                          const std::string& prepare_command);

// The lines said of a source after a run that converted it, made in room had
// when this is made: made before the run touches its destination, they
// allocate nothing once it has, so that a lack of memory never comes after
// the destination is written. Each line holds until the next is made.
class EndLines {
 public:
  explicit EndLines(const char* source_name);

  // Of a source that held fewer frames than it stated.
  const std::string& cut_short(std::uint64_t frames_read, std::uint64_t frames_stated,
                               std::uint32_t rate);
  // Of the bytes after a WAV source's data chunk, which are not converted.
  const std::string& after_data(std::uint64_t count);
  // Of a run that changes the rate by repeating and dropping frames.
  const std::string& repeat_and_drop(std::uint32_t source_rate, std::uint32_t dest_rate);

 private:
  void start();  // "zelk: <source>"
  void add(std::uint64_t number);
  void add_length(std::uint64_t frames, std::uint32_t rate);

  const char* source_name_;
  std::string line_;
};

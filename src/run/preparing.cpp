/*
 * Builds text only: the shell commands that turn a refused source into one zelk reads, and the
 * lines said about a source around a run. The command builders share one helper that quotes file
 * names and one that names the intermediate WAV, so the file FFmpeg writes is the file the
 * following zelk command reads, given the same source and rate. The free functions return new
 * strings, while EndLines rewrites a single buffer reserved at construction.
 */
#include "run/preparing.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "run/options.h"

std::string shell_quoted(const std::string& text) {
  // An empty text counts as not plain: unquoted it would vanish from the command, so it comes out
  // as a pair of quotes.
  bool plain = !text.empty();
  for (const char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::strchr("._-+=/", c) != nullptr;
    plain = plain && safe;
  }
  if (plain) return text;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the text closes them, adds an
  // escaped quote and opens them again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string prepared_name(const std::string& source_name, std::uint32_t dest_rate) {
  const std::string rate = std::to_string(dest_rate);
  const std::size_t slash = source_name.rfind('/');
  const std::size_t dot = source_name.rfind('.');
  // Only a dot in the last part of the path, with text on both sides of it, starts an extension:
  // "dir.d/song", "dir/.song" and "song." have none, while "a.tar.gz" at 15625 gives
  // "a.tar-gz-15625.wav".
  const bool has_extension = dot != std::string::npos && dot + 1 < source_name.size() &&
                             (slash == std::string::npos ? dot != 0 : dot > slash + 1);
  if (!has_extension) return source_name + "-" + rate + ".wav";
  return source_name.substr(0, dot) + "-" + source_name.substr(dot + 1) + "-" + rate + ".wav";
}

std::string preparing_command(const std::string& source_name, std::uint32_t dest_rate) {
  // The bitexact flag and the dropped metadata keep FFmpeg from writing a LIST chunk, which would
  // push the data chunk away from byte 36, where read_source_header() needs it.
  return "ffmpeg -i " + shell_quoted(source_name) + " -ac 1 -ar " + std::to_string(dest_rate) +
         " -c:a pcm_s16le -fflags +bitexact -map_metadata -1 " +
         shell_quoted(prepared_name(source_name, dest_rate));
}

std::string command_after_preparing(const std::string& source_name, const std::string& dest_name,
                                    std::uint32_t dest_rate, bool quality) {
  std::string command =
      "zelk " + shell_quoted(prepared_name(source_name, dest_rate)) + " " + shell_quoted(dest_name);
  // The option is left out at the default rate, which a run starts with anyway.
  if (dest_rate != default_rate) command += " -f=" + std::to_string(dest_rate);
  return command + (quality ? " -q" : "");
}

std::string prepare_option_command(const std::string& source_name, const std::string& dest_name,
                                   std::uint32_t dest_rate, bool quality) {
  std::string command = "zelk " + shell_quoted(source_name) + " " + shell_quoted(dest_name);
  if (dest_rate != default_rate) command += " -f=" + std::to_string(dest_rate);
  return command + (quality ? " -q" : "") + " -p";
}

std::string length_text(std::uint64_t frames, std::uint32_t rate) {
  if (rate == 0) return "?";
  // In hundredths, rounded down, without overflow for any count.
  const std::uint64_t seconds = frames / rate;
  // The remainder is below 2^32, so a hundred times it fits in 64 bits, where frames * 100 might
  // not. 1460000 frames at 8000 Hz are 182 seconds and 4000 frames over; 4000 * 100 / 8000 is 50,
  // which gives "3:02.50".
  const std::uint64_t hundredths = (frames % rate) * 100 / rate;
  const std::string part = std::to_string(hundredths);
  const std::string second = std::to_string(seconds % 60);
  return std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") + second + "." +
         (hundredths < 10 ? "0" : "") + part;
}

std::string prepared_line(const std::string& source_name, const std::string& kind,
                          std::uint32_t rate, unsigned channels, std::uint64_t frames,
                          std::uint32_t dest_rate) {
  return "zelk: " + source_name + ": " + kind + ", " + std::to_string(rate) + " Hz, " +
         std::to_string(channels) + (channels == 1 ? " channel, " : " channels, ") +
         length_text(frames, rate) + " (" + std::to_string(frames) +
         " frames); prepared to mono, 16-bit, " + std::to_string(dest_rate) + " Hz, band-limited";
}

std::string data_cut_line(const std::string& source_name, std::uint64_t held, std::uint64_t stated,
                          const std::string& prepare_command) {
  std::string line = "zelk: " + source_name + " ends early: it holds " + std::to_string(held) +
                     " of the " + std::to_string(stated) + " data bytes its header states";
  if (!prepare_command.empty()) line += "; zelk -p converts what is there: " + prepare_command;
  return line;
}

// Keeps the pointer and not a copy, so the name must outlive this object. Wording added to a line
// has to stay within the 256 characters reserved beyond the name, or making it may allocate.
EndLines::EndLines(const char* source_name) : source_name_(source_name) {
  // The longest line, with a number of 20 digits in each place.
  line_.reserve(std::strlen(source_name) + 256);
}

// Overwrites the text in the room already reserved, so a reference returned for an earlier line
// now shows the new one.
void EndLines::start() {
  line_.assign("zelk: ").append(source_name_);
}

void EndLines::add(std::uint64_t number) {
  // Holds the 20 digits of the largest 64-bit number and the terminating zero, which snprintf's
  // result does not count and the line so does not get.
  char digits[24];
  line_.append(digits,
               static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%" PRIu64, number)));
}

// Appends piece by piece instead of calling length_text(), whose temporary strings might allocate.
void EndLines::add_length(std::uint64_t frames, std::uint32_t rate) {
  if (rate == 0) {
    line_.append("?");
    return;
  }
  // As length_text() gives it.
  const std::uint64_t seconds = frames / rate;
  const std::uint64_t hundredths = (frames % rate) * 100 / rate;
  add(seconds / 60);
  line_.append(seconds % 60 < 10 ? ":0" : ":");
  add(seconds % 60);
  line_.append(hundredths < 10 ? ".0" : ".");
  add(hundredths);
}

const std::string& EndLines::cut_short(std::uint64_t frames_read, std::uint64_t frames_stated,
                                       std::uint32_t rate) {
  start();
  line_.append(" ends early: it holds ");
  add(frames_read);
  line_.append(" of the ");
  add(frames_stated);
  line_.append(" frames it states (");
  add_length(frames_read, rate);
  line_.append(" of ");
  add_length(frames_stated, rate);
  line_.append("), and what it holds was converted");
  return line_;
}

const std::string& EndLines::after_data(std::uint64_t count) {
  start();
  line_.append(" has ");
  add(count);
  line_.append(count == 1 ? " byte" : " bytes").append(" after its data chunk, not converted");
  return line_;
}

const std::string& EndLines::repeat_and_drop(std::uint32_t source_rate, std::uint32_t dest_rate) {
  start();
  line_.append(" went from ");
  add(source_rate);
  line_.append(" Hz to ");
  add(dest_rate);
  line_.append(" Hz by repeating and dropping frames; -p resamples it band-limited instead");
  return line_;
}

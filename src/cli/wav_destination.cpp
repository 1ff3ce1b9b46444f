/*
 * Builds the message for a refused WAV destination, and adds the swapped command when either of
 * two signs suggests it: a source whose header is of no known kind, or names ending in .pcm and
 * .wav. Reading the header moves the source stream on.
 */
#include "cli/wav_destination.h"

#include <algorithm>
#include <cctype>

#include "run/preparing.h"
#include "run/source.h"

namespace {

bool ends_with(const std::string& name, const std::string& end) {
  // The size test comes first, as name.end() minus a longer ending would point before the string.
  return name.size() >= end.size() &&
         std::equal(end.begin(), end.end(), name.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char a, char b) {
                      // tolower is undefined for negative values, which a plain char may hold.
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

}  // namespace

std::string wav_destination_line(CommandLine& command) {
  const std::string source = command.source_name;
  const std::string dest = command.dest_name;
  std::string line = "zelk: " + dest + ": a WAV file, which zelk does not write over: it writes " +
                     "raw ADPCM, and the file is left as it was";
  // A raw ADPCM stream has no header: it is what no known header starts.
  FileReader reader(command.source.get());
  const bool source_is_adpcm = read_source_header(reader).cause.kind == FileKind::other;
  const bool names_swapped = ends_with(source, ".pcm") && ends_with(dest, ".wav");
  if (source_is_adpcm || names_swapped) {
    line += ". With the names the other way round: zelk " + shell_quoted(dest) + " " +
            shell_quoted(source);
  }
  return line;
}

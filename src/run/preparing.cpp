#include "run/preparing.h"

#include <cstring>

std::string shell_quoted(const std::string& text) {
  bool plain = !text.empty();
  for (const char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::strchr("._-+=/", c) != nullptr;
    plain = plain && safe;
  }
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string preparing_command(const std::string& source_name, std::uint32_t dest_rate) {
  const std::string rate = std::to_string(dest_rate);
  const std::size_t slash = source_name.rfind('/');
  const std::size_t dot = source_name.rfind('.');
  const bool has_extension =
      dot != std::string::npos && dot != 0 && (slash == std::string::npos || dot > slash + 1);
  const std::string prepared =
      (has_extension ? source_name.substr(0, dot) : source_name) + "-" + rate + ".wav";
  return "ffmpeg -i " + shell_quoted(source_name) + " -ac 1 -ar " + rate +
         " -c:a pcm_s16le -fflags +bitexact -map_metadata -1 " + shell_quoted(prepared);
}

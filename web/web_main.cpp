// The page's entry: zelk and zelk-decode in one WebAssembly module, run
// whole against the module's in-memory file system. The first argument names
// the program; the rest is its command line, as a shell would pass it:
//   zelk [-q] voice.wav voice.pcm -f=15625
//   zelk-decode voice.pcm preview.wav -f=15625
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/command_line.h"
#include "convert/conversion.h"
#include "cli/zelk.h"
#include "cli/zelk_decode.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  // Each character reaches the page as it is printed, as on a terminal, so
  // that the report shows while the conversion runs. The bytes are the same.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const int status = std::strcmp(argv[1], "zelk-decode") == 0 ? run_zelk_decode(argc - 1, argv + 1)
                                                              : run_zelk(argc - 1, argv + 1);
  std::fflush(stdout);
  return status;
}

// For the page's progress bar: the source bytes behind each progress dot
// zelk prints, for a source with these header fields and the rate option as
// given on the command line ("" for none). 0 when zelk prints no dots.
extern "C" EMSCRIPTEN_KEEPALIVE std::uint32_t web_chunk_size(std::uint32_t block_align,
                                                             std::uint32_t source_rate,
                                                             const char* rate_option) {
  std::uint32_t rate = default_dest_rate;
  if (*rate_option != '\0' && !read_rate_option(rate_option, rate)) return 0;
  SourceFormat format;
  format.block_align = static_cast<std::uint16_t>(block_align);
  format.source_rate = source_rate;
  if (format.block_align == 0 || format.source_rate == 0) return 0;
  return static_cast<std::uint32_t>(chunk_size_for(format, rate));
}

// prepared_wav SOURCE RATE OUT: writes the 16-bit mono WAV file at RATE Hz
// that holds the samples zelk -p prepares from SOURCE and converts (read by
// libsndfile as zelk -p reads it), for comparing the page's prepared WAV
// download with the command line's samples.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cli/sound_file.h"
#include "format/wav_header.h"
#include "run/prepared_source.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: prepared_wav SOURCE RATE OUT\n");
    return 1;
  }
  const auto rate = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  std::FILE* in = std::fopen(argv[1], "rb");
  std::unique_ptr<FrameSource> source = in ? open_sound_file(in) : nullptr;
  if (!source || !Preparation::supports(source->info().rate, rate, source->info().channels)) {
    std::printf("prepared_wav: %s is no sound file prepared for %s Hz here\n", argv[1], argv[2]);
    return 1;
  }
  const SourceFormat format = prepared_format(source->info().frames, source->info().rate, rate);
  PreparedReader reader(*source, rate);
  std::vector<std::uint8_t> bytes(format.data_size);
  const std::size_t got = reader.read(bytes.data(), bytes.size());
  if (reader.failed() || got != bytes.size()) {
    std::printf("prepared_wav: %s: fewer samples than its header states\n", argv[1]);
    return 1;
  }
  const WavHeader header = build_wav_header(rate, format.data_size);
  std::FILE* out = std::fopen(argv[3], "wb");
  const bool written = out && std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
                       std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (!out || std::fclose(out) != 0 || !written) {
    std::printf("prepared_wav: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}

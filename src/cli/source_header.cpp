#include "cli/source_header.h"

#include <cinttypes>

#include "cli/refusal.h"
#include "cli/run_end.h"

void print_report(const SourceFormat& format, std::uint32_t dest_rate) {
  // Sizes and rates show as the signed numbers they were always printed as;
  // the destination size alone is exact, since it can pass 2^31 on upsampling.
  std::printf("                        Source        Destination\n");
  std::printf("Data size           :%6ld bytes     %6" PRIu64 " bytes\n",
              static_cast<long>(static_cast<std::int32_t>(format.data_size)),
              destination_size(format, dest_rate));
  std::printf("Frequency           :%6ld Hz        %6ld Hz\n",
              static_cast<long>(static_cast<std::int32_t>(format.source_rate)),
              static_cast<long>(static_cast<std::int32_t>(dest_rate)));
  std::printf("Sample bits length  :%6d               12(%d bits %s)\n",
              static_cast<std::int16_t>(format.bits),
              format.shift < 0 ? -format.shift : format.shift, format.shift > 0 ? "shl" : "shr");
  std::printf("Bytes per sample    :%6d              0.5\n",
              static_cast<std::int16_t>(format.block_align));
  std::printf("Channel             :%6d                1\n\n",
              static_cast<std::int16_t>(format.channels));
}

SourceFormat read_source_header(std::FILE* source, const char* source_name,
                                std::uint32_t dest_rate) {
  // A short file is not an error by itself: its missing bytes read as zero,
  // and the checks below then refuse it (or accept a 40..43-byte file whose
  // data size is 0).
  std::uint8_t header[wav_header_size] = {};
  const std::size_t got = std::fread(header, 1, wav_header_size, source);
  if (std::ferror(source)) {
    std::printf("Can't read %s\n", source_name);
    end_run(1);
  }
  // The message on standard output stays what scripts have always read;
  // why, and what to run, goes to standard error.
  const auto refuse = [&](const char* message) {
    std::printf("%s", message);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", refusal_hint(header, got, source_name, dest_rate).c_str());
    end_run(1);
  };
  SourceFormat format;
  if (!parse_source_header(header, format)) refuse("Unexpected data format\n");
  print_report(format, dest_rate);
  if (format.channels != 1) refuse("Can't treat multi-channel data\n");
  return format;
}

#include "source_header.h"

#include <cinttypes>
#include <cstring>

#include "refusal.h"
#include "run_end.h"

std::uint16_t read_u16le(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t read_u32le(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool parse_source_header(const std::uint8_t* header, SourceFormat& format) {
  format.data_size = read_u32le(header + 4) - 36;
  format.channels = read_u16le(header + 22);
  format.source_rate = read_u32le(header + 24);
  format.block_align = read_u16le(header + 32);
  format.bits = read_u16le(header + 34);
  format.shift = static_cast<std::int16_t>(12 - format.bits);

  // The byte rate is compared as the 32-bit product a writer would have stored.
  const std::uint32_t byte_rate = format.block_align * format.source_rate;
  return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVEfmt ", 8) == 0 &&
         std::memcmp(header + 36, "data", 4) == 0 && read_u32le(header + 16) == 16 &&
         read_u16le(header + 20) == 1 && read_u32le(header + 28) == byte_rate &&
         read_u32le(header + 40) == format.data_size && (format.bits == 8 || format.bits == 16) &&
         format.bits / 8 <= format.block_align &&
         // A rate of 0 Hz has no frames to take samples from.
         format.source_rate != 0;
}

std::uint64_t destination_size(const SourceFormat& format, std::uint32_t dest_rate) {
  const std::uint64_t frames = format.data_size / 2 / format.block_align;
  return frames * dest_rate / format.source_rate;
}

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
  std::uint8_t header[header_size] = {};
  const std::size_t got = std::fread(header, 1, header_size, source);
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

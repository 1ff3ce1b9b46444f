// libFuzzer target: the whole zelk run, in-process, on arbitrary bytes.
//
// Input layout: byte 0 picks the command line (bits 0..2), whether -q is
// added (bit 6), at the front or at the end (bit 5), and whether the
// destination exists beforehand (bit 7); bytes 1..4 are a destination rate
// (little-endian), byte 5 picks the rate's spelling and the destination; the
// rest is the source file. Every error path is a result that zelk_command
// returns as the status, so the process survives it.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/zelk.h"
#include "convert/stream_io.h"
#include "fuzz_support.h"
#include "run/options.h"
#include "run/source.h"

namespace {

std::string rate_text(std::uint32_t rate, std::uint8_t style) {
  switch (style % 6) {
    case 0:
      return "-f=" + std::to_string(rate);
    case 1:
      return "/F:" + std::to_string(rate);
    case 2:
      return "-f= -" + std::to_string(rate);  // negated modulo 2^32
    case 3:
      return "-f=" + std::to_string(rate) + "99999999999";  // past 32 bits
    case 4:
      return "-f";  // too short: usage
    default:
      return "-x";  // not a rate option
  }
}

// Upsampling by up to 20000 times is legitimate, but a few kilobytes of it
// take seconds under the sanitizers; such inputs teach the fuzzer nothing
// that a shorter one does not, so they are left out of the corpus. 40000
// codes still span two chunks at any rate (a chunk yields at most 20000),
// and the search of -q, which costs hundreds of times the default's per
// code, still reaches all its paths in 2000 (in 400 it missed some).
bool too_much_work(const std::uint8_t* file, std::size_t size,
                   const std::vector<std::string>& args) {
  std::uint32_t rate = default_rate;
  std::uint64_t most_codes = 40000;
  for (const auto& a : args) {
    if (!is_option(a.c_str())) continue;
    if (is_quality_option(a.c_str())) {
      most_codes = 2000;
    } else {
      static_cast<void>(read_rate_option(a.c_str(), rate));
    }
  }
  MemoryReader reader(file, size);
  const SourceHeader source = read_source_header(reader);
  if (size <= wav_header_size || !source.readable()) return false;
  const SourceFormat& format = source.format;
  const std::uint64_t bytes = std::min<std::uint64_t>(size - wav_header_size, format.data_size);
  const std::uint64_t frames = bytes / format.block_align + 1;
  return frames * rate / format.source_rate > most_codes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enter_work_directory("zelk-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::uint8_t layout = data[0];
  const std::uint32_t rate = u32le(data + 1);
  const std::uint8_t style = data[5];
  write_file("in.wav", data + 6, size - 6);
  unlink("out.pcm");
  if (layout & 0x80) write_file("out.pcm", data, 6);

  const char* dests[] = {"out.pcm", "null", "full", "in.wav"};
  const std::string dest = dests[(style >> 4) & 3];
  const std::string option = rate_text(rate, style & 0x0f);
  std::vector<std::string> args = {"zelk"};
  switch (layout % 8) {
    case 0:
      args.insert(args.end(), {"in.wav", dest});
      break;
    case 1:
      args.insert(args.end(), {"in.wav", dest, option});
      break;
    case 2:
      args.insert(args.end(), {option, "in.wav", dest});
      break;
    case 3:
      args.insert(args.end(), {"in.wav", option, dest});
      break;
    case 4:
      args.insert(args.end(), {"in.wav", dest, option, option});
      break;
    case 5:
      args.insert(args.end(), {"in.wav", dest, "extra.pcm"});
      break;
    case 6:
      args.insert(args.end(), {"in.wav"});
      break;
    default:
      args.insert(args.end(), {"missing.wav", dest});
      break;
  }
  if (layout & 0x40) args.insert(layout & 0x20 ? args.end() : args.begin() + 1, "-q");
  if (too_much_work(data + 6, size - 6, args)) return -1;
  const int status = run_with(zelk_command, args);
  if (status != 0 && status != 1 && status != 255) std::abort();
  // The source is never written, whatever the command line says.
  if (!file_holds("in.wav", data + 6, size - 6)) std::abort();
  // A refused or failed run leaves an existing destination as it was: with a
  // regular file on both sides, status 1 (a source that ends early too).
  if (layout & 0x80 && dest == "out.pcm" && status == 1 && !file_holds("out.pcm", data, 6)) {
    std::abort();
  }
  return 0;
}

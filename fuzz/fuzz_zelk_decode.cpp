// libFuzzer target: the whole zelk-decode run, in-process, on arbitrary bytes.
//
// Input layout: byte 0 picks the command line and the destination, bytes
// 1..4 are a rate (little-endian); the rest is the ADPCM source. A decoded
// file must be the 44-byte header for its size and rate, then one sample of
// the rebuilt signal (a multiple of 16) per code, as the decoder core gives.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/zelk_decode.h"
#include "format/adpcm.h"
#include "format/wav_header.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enter_work_directory("zelk-decode-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t layout = data[0];
  const std::uint32_t rate = u32le(data + 1);
  const std::uint8_t* codes = data + 5;
  const std::size_t code_bytes = size - 5;
  write_file("in.pcm", codes, code_bytes);
  unlink("out.wav");
  if (layout & 0x80) write_file("out.wav", data, 5);

  const char* dests[] = {"out.wav", "out.wav", "full", "in.pcm"};
  const std::string dest = dests[(layout >> 3) & 3];
  const std::string option = (layout & 0x40 ? "/F:" : "-f=") + std::to_string(rate);
  std::vector<std::string> args = {"zelk-decode"};
  switch (layout % 8) {
    case 0:
      args.insert(args.end(), {"in.pcm", dest});
      break;
    case 1:
      args.insert(args.end(), {"in.pcm", dest, option});
      break;
    case 2:
      args.insert(args.end(), {option, "in.pcm", dest});
      break;
    case 3:
      args.insert(args.end(), {"in.pcm", option, dest, "-f=0"});
      break;
    case 4:
      args.insert(args.end(), {"in.pcm", dest, "-f", option});
      break;
    case 5:
      args.insert(args.end(), {"in.pcm", dest, "extra.wav"});
      break;
    case 6:
      args.insert(args.end(), {"in.pcm"});
      break;
    default:
      args.insert(args.end(), {"missing.pcm", dest});
      break;
  }
  const int status = run_with(zelk_decode_command, args);

  if (status != 0 && status != 1 && status != 255) std::abort();
  if (!file_holds("in.pcm", codes, code_bytes)) std::abort();
  if (dest != "out.wav") return 0;
  const std::vector<std::uint8_t> out = read_file("out.wav");
  if (status == 1 && layout & 0x80 && !file_holds("out.wav", data, 5)) std::abort();
  if (status != 0) return 0;

  // A decoded file: the header for its size and the rate that counted.
  const std::uint32_t used_rate = layout % 8 == 0 ? 15600 : rate;
  const WavHeader header = build_wav_header(used_rate, static_cast<std::uint32_t>(4 * code_bytes));
  if (out.size() != wav_header_size + 4 * code_bytes) std::abort();
  if (!std::equal(header.begin(), header.end(), out.begin())) std::abort();
  std::vector<std::int16_t> samples(2 * code_bytes);
  AdpcmDecoderState state;
  decode_bytes(state, codes, code_bytes, samples.data());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto sample = static_cast<std::int16_t>(out[wav_header_size + 2 * i] |
                                                  out[wav_header_size + 2 * i + 1] << 8);
    if (sample != samples[i] || sample % 16 != 0) std::abort();
  }
  return 0;
}

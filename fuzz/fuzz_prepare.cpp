// libFuzzer target: zelk -p's run on arbitrary bytes in memory, read by
// libsndfile through its virtual I/O, prepared and converted in-process.
//
// Input layout: bytes 0..1 pick the destination rate, byte 2 bit 0 adds
// -q; the rest is the sound file. A build without libsndfile opens nothing,
// and the target then checks only the refusal.
//
// The resampler's table for a rate pair is built anew each run, and one of
// up to 2^18 weights (a destination rate that shares few factors with the
// source's) takes milliseconds under the sanitizers. So when bit 7 of byte 1
// is clear the rate is a small ratio of the source's, a / b of it with a
// and b up to 8 (byte 0), whose table has at most 8 phases; when set, it is
// 1000 + the other 15 bits, in Hz: every table, but those of more than 256
// phases and the blended ones only on one input in sixteen (the low 4 bits
// of byte 0 all set).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>

#include "cli/sound_file.h"
#include "convert/prepare.h"
#include "convert/stream_io.h"
#include "run/options.h"
#include "run/zelk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool quality = (data[2] & 1) != 0;
  std::unique_ptr<FrameSource> source = open_sound_bytes(data + 3, size - 3);
  std::uint32_t rate = 1000 + (std::uint32_t{data[0]} | std::uint32_t{data[1] & 0x7fu} << 8);
  if ((data[1] & 0x80) == 0) {
    const std::uint32_t source_rate = source ? source->info().rate : 44100;
    std::uint32_t below = 1 + (data[0] >> 3 & 7);
    if (source_rate % below != 0) below = 1;
    // A rate the programs take, as every rate here is: a source's rate of a
    // billion hertz, times up to 8, would be refused with the usage.
    const std::uint64_t ratio = std::uint64_t{source_rate / below} * (1 + (data[0] & 7));
    rate = is_taken_rate(ratio > max_rate ? 0 : static_cast<std::uint32_t>(ratio))
               ? static_cast<std::uint32_t>(ratio)
               : 15625;
  } else if (source && source->info().rate != 0 && (data[0] & 0x0f) != 0x0f) {
    // A table of many phases (and a blended one, of 2^18 weights whatever
    // the rates) takes milliseconds to build: such pairs only on one input
    // in sixteen, or they set the pace.
    const std::uint32_t phases = rate / std::gcd(source->info().rate, rate);
    if (phases > 256) return -1;
  }
  // Headers that state millions of frames decode for a long time without
  // teaching the fuzzer more than short ones; the search of -q costs tens
  // of times the default's per code. 20000 samples still fill several of
  // the preparation's blocks, 400 several of the search's batches.
  if (source) {
    const FrameSourceInfo& info = source->info();
    const std::uint64_t most = quality ? 400 : 20000;
    // A header that states no frames (a pipe's sizes) is read to the end:
    // as many frames as bytes, for PCM.
    const std::uint64_t frames = std::max<std::uint64_t>(info.frames, size);
    if (info.frames > 100000 || info.channels > 64 ||
        Preparation::samples_for(frames, info.rate == 0 ? 1 : info.rate, rate) > most) {
      return -1;
    }
  }
  std::string out;
  ZelkRun run([&](const std::string& text) { out += text; });
  run.choose(rate, quality);
  VectorWriter dest;
  if (!run.begin_prepared(source.get(), "in", dest, "out")) {
    // Refused before writing: "Unexpected data format", nothing written.
    if (!run.refused_prepared() || !dest.bytes().empty()) std::abort();
    if (out.find("Unexpected data format\n") == std::string::npos) std::abort();
    return 0;
  }
  Progress progress = Progress::going;
  while (progress == Progress::going) progress = run.step(SIZE_MAX);
  // A whole run writes a code a prepared sample, two to a byte, the last
  // unpaired one dropped; a failed read ends it with "Can't read".
  if (progress == Progress::done) {
    const std::uint64_t samples =
        Preparation::samples_for(run.frames_read(), source->info().rate, rate);
    if (dest.bytes().size() != samples / 2) std::abort();
    if (out.size() < 4 || out.compare(out.size() - 4, 4, "End\n") != 0) std::abort();
  } else if (out.find("Can't read in\n") == std::string::npos) {
    std::abort();
  }
  return 0;
}

// Runs the built zelk-decode (and zelk for the round trip) on generated files
// and checks what it prints, its exit status and the bytes it leaves on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli/zelk_decode.h"
#include "conversion_runs.h"
#include "convert/decoding.h"
#include "format/adpcm.h"
#include "format/wav_header.h"
#include "wav_fixture.h"

namespace {

const std::string banner = "ZELK-DECODE  X68K PCM->WAV decoder  Test Version\n";
const std::string usage =
    "usage:\n"
    "zelk-decode <source> <destination> [-f=<freq>]\n"
    "   <freq> : source data frequency(default:15600)\n"
    "Example:\n"
    "zelk-decode maido.pcm maido.wav\n";
const std::vector<std::uint8_t> precious = {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};

// A run that says nothing on standard error, or just `err`.
RunResult zelk_decode(const TempDir& dir, const std::vector<std::string>& args,
                      const std::string& err = "") {
  RunResult r = run_program(ZELK_DECODE_PATH, args, dir.path());
  EXPECT_EQ(r.err, err) << "standard error";
  return r;
}

std::string report(std::uint64_t samples, std::uint32_t rate) {
  return "decoding " + std::to_string(samples) + " samples at " + std::to_string(rate) + " Hz...";
}

// The 16-bit samples of a WAV file that zelk-decode wrote, after checking
// that its header is the canonical one for them at `rate`.
std::vector<int> wav_samples(const std::vector<std::uint8_t>& file, std::uint32_t rate) {
  EXPECT_GE(file.size(), wav_header_size);
  if (file.size() < wav_header_size) return {};
  const auto data_size = static_cast<std::uint32_t>(file.size() - wav_header_size);
  const auto header = header_bytes(pcm_fields(16, rate, data_size));
  EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin())) << "header at " << rate;
  std::vector<int> samples;
  for (std::size_t i = wav_header_size; i + 1 < file.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(file[i] | file[i + 1] << 8));
  }
  return samples;
}

}  // namespace

TEST(DecodeEndToEnd, DecodesAHandWorkedStream) {
  // The decoder core's worked vector, through the whole program: two bytes,
  // four samples, the low nibble of each byte first.
  TempDir dir;
  write_bytes(dir / "a.pcm", {0x17, 0x8c});
  RunResult r = zelk_decode(dir, {"a.pcm", "a.wav"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner + report(4, 15600) + "End\n");
  EXPECT_EQ(wav_samples(read_bytes(dir / "a.wav"), 15600), (std::vector<int>{480, 672, 128, 64}));

  // An empty source gives a header and no samples.
  write_bytes(dir / "empty.pcm", {});
  r = zelk_decode(dir, {"empty.pcm", "empty.wav"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner + report(0, 15600) + "End\n");
  EXPECT_EQ(read_bytes(dir / "empty.wav").size(), wav_header_size);
  EXPECT_TRUE(wav_samples(read_bytes(dir / "empty.wav"), 15600).empty());
}

TEST(DecodeEndToEnd, KeepsTheStateAcrossBlocks) {
  // A source longer than a block decodes as one stream: the same samples as
  // the core gives for the whole source at once.
  TempDir dir;
  std::vector<std::uint8_t> codes;
  Signal noise(Signal::noise, 15600);
  for (std::size_t i = 0; i < 3 * decode_chunk_size + 7; ++i) noise.append_frame(codes, 8);
  write_bytes(dir / "a.pcm", codes);
  const RunResult r = zelk_decode(dir, {"a.pcm", "a.wav"});
  EXPECT_EQ(r.status, 0);
  std::vector<std::int16_t> whole(2 * codes.size());
  AdpcmDecoderState state;
  decode_bytes(state, codes.data(), codes.size(), whole.data());
  EXPECT_EQ(wav_samples(read_bytes(dir / "a.wav"), 15600),
            std::vector<int>(whole.begin(), whole.end()));
}

TEST(DecodeEndToEnd, RateOptionAnywhereAndInEverySpelling) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t rate;
    const char* err = "";
  };
  const Case cases[] = {
      {{"a.pcm", "b.wav"}, 15600},
      {{"a.pcm", "b.wav", "-f=15625"}, 15625},
      {{"-F=7812", "a.pcm", "b.wav"}, 7812},
      {{"a.pcm", "/f=10417", "b.wav"}, 10417},
      {{"a.pcm", "b.wav", "/F:3906"},
       3906,
       "zelk-decode: /F:3906 is read as 3906 Hz: the character after /F is skipped, whatever it "
       "is; write /F=3906\n"},
      // The third character is skipped.
      {{"a.pcm", "b.wav", "-f5208"},
       208,
       "zelk-decode: -f5208 is read as 208 Hz: the character after -f is skipped, whatever it is; "
       "write -f=5208\n"},
      {{"a.pcm", "b.wav", "-f=7800Hz"}, 7800},
      {{"a.pcm", "b.wav", "-f= 7800"}, 7800},
      {{"a.pcm", "b.wav", "-f=0", "-f=15625"}, 15625},  // the last one counts
      {{"a.pcm", "b.wav", "-f=2147483647"}, 2147483647u},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "a.pcm", {0x17, 0x8c, 0x00});
    const RunResult r = zelk_decode(dir, c.args, c.err);
    EXPECT_EQ(r.status, 0) << c.rate;
    EXPECT_EQ(r.out, banner + report(6, c.rate) + "End\n");
    EXPECT_EQ(wav_samples(read_bytes(dir / "b.wav"), c.rate).size(), 6u) << c.rate;
  }
}

TEST(DecodeEndToEnd, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    bool dest_met;  // the destination was created before the refusal, and is removed
    const char* err = "";
  };
  const Case cases[] = {
      {{}, false},
      {{"a.pcm"}, false},
      {{"a.pcm", "b.wav", "-f=1", "-f=2", "-f=3"}, false},
      {{"-x", "a.pcm", "b.wav"}, false},
      {{"/x", "a.pcm", "b.wav"}, false},
      {{"-", "a.pcm", "b.wav"}, false},
      {{"-f", "a.pcm", "b.wav"}, false},
      {{"a.pcm", "/a.pcm"}, false},  // a leading slash is always an option
      {{"a.pcm", "-f=7800"}, false},
      {{"a.pcm", "b.wav", "c.wav"}, true},
      {{"a.pcm", "b.wav", "/F"}, true},
      // Rates the header cannot hold: 0, and any whose byte rate passes 32 bits.
      {{"a.pcm", "b.wav", "-f=0"}, true},
      {{"a.pcm", "b.wav", "-f=abc"},
       true,
       "zelk-decode: -f=abc is read as 0 Hz: no digits follow; write the rate in whole hertz, "
       "digits only, after -f=\n"},
      {{"a.pcm", "b.wav", "-f=2147483648"}, true},
      {{"a.pcm", "b.wav", "-f=-1"}, true},
      {{"a.pcm", "b.wav", "-f=4294967296"}, true},  // 0 modulo 2^32
      {{"a.pcm", "b.wav", "-f=15600", "-f=0"}, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "a.pcm", {0x17, 0x8c});
    const RunResult r = zelk_decode(dir, c.args, c.err);
    const std::string name = c.args.empty() ? "" : c.args.back();
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, banner + usage) << name;
    EXPECT_FALSE(exists(dir / "b.wav"))
        << name << (c.dest_met ? ": made by the run, not removed" : "");
  }
}

TEST(DecodeEndToEnd, RefusedFiles) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    std::string out;
  };
  auto source = [](const TempDir& d) { write_bytes(d / "a.pcm", {0x17, 0x8c}); };
  const std::vector<Case> cases = {
      {"missing source", [](const TempDir&) {}, {"a.pcm", "b.wav"}, "Can't open a.pcm\n"},
      {"source is a directory",
       [](const TempDir& d) { make_directory(d / "a.pcm"); },
       {"a.pcm", "b.wav"},
       "Can't open a.pcm\n"},
      {"destination in a missing directory",
       source,
       {"a.pcm", "no/b.wav"},
       "Can't create no/b.wav\n"},
      {"destination is a directory",
       [source](const TempDir& d) {
         source(d);
         make_directory(d / "b.wav");
       },
       {"a.pcm", "b.wav"},
       "Can't create b.wav\n"},
  // A device has no size to put in the header before the samples.
#ifdef _WIN32
      {"source is a device",
       [](const TempDir&) {},
       {"NUL", "b.wav"},
       "Can't decode NUL: not a regular file\n"},
#else
      {"source is a device",
       [](const TempDir& d) { ASSERT_TRUE(make_symbolic_link("/dev/zero", d / "zero")); },
       {"zero", "b.wav"},
       "Can't decode zero: not a regular file\n"},
#endif
      // One byte over the limit: 36 + 4 x 1073741815 passes 32 bits. The file
      // is sparse, and is refused before a byte of it is read.
      {"source too large",
       [](const TempDir& d) {
         write_bytes(d / "big.pcm", {});
         ASSERT_TRUE(resize_file(d / "big.pcm", max_decodable_size + 1));
       },
       {"big.pcm", "b.wav"},
       "Can't decode big.pcm: more than 1073741814 bytes\n"},
      // The two names swapped: the source is a WAV file (here one that
      // zelk-decode wrote), not a stream of codes.
      {"source is a WAV file",
       [](const TempDir& d) {
         write_bytes(d / "preview.wav", header_bytes(pcm_fields(16, 15600, 0)));
       },
       {"preview.wav", "voice.pcm"},
       "Can't decode preview.wav: a WAV file, not an ADPCM stream\n"},
  };
  // A file that cannot be opened has the system's reason on standard error;
  // every other refusal says why on standard output alone.
  const std::map<std::string, std::string> reasons = {
      {"missing source", "zelk-decode: a.pcm: No such file or directory\n"},
      {"source is a directory", "zelk-decode: a.pcm: Is a directory\n"},
      {"destination in a missing directory", "zelk-decode: no/b.wav: No such file or directory\n"},
      {"destination is a directory", "zelk-decode: b.wav: Is a directory\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.setup(dir);
    const RunResult r = run_program(ZELK_DECODE_PATH, c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, banner + c.out) << c.name;
    const auto reason = reasons.find(c.name);
#ifdef _WIN32
    EXPECT_EQ(r.err.empty(), reason == reasons.end()) << c.name << ": " << r.err;
#else
    EXPECT_EQ(r.err, reason == reasons.end() ? "" : reason->second) << c.name;
#endif
    // A refused run leaves no trace.
    if (c.name != std::string("destination is a directory")) {
      EXPECT_FALSE(exists(dir / c.args[1])) << c.name;
    }
  }
}

TEST(Decoding, AReadErrorOrAnEarlyEndStopsTheRun) {
  // The header promises 12000 bytes of codes; after two whole blocks the
  // source fails, or ends. Either way the run ends as a failed read after
  // the header and the two blocks.
  for (const bool fail : {true, false}) {
    CutReader source(std::vector<std::uint8_t>(2 * decode_chunk_size, 0x17), fail);
    VectorWriter dest;
    EXPECT_EQ(decode(source, 12000, dest, 15600), RunOutcome::read_failed) << fail;
    EXPECT_EQ(dest.bytes().size(), wav_header_size + 8 * decode_chunk_size) << fail;
  }
}

TEST(Decoding, TheEntryReturnsItsStatusInProcess) {
  // A harness that calls the entry itself survives a refused run.
  char program[] = "zelk-decode";
  char* argv[] = {program, nullptr};
  testing::internal::CaptureStdout();
  const int status = zelk_decode_command(1, argv);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), banner + usage);
  EXPECT_EQ(status, 1);
}

namespace {

// Signal-to-noise ratio in dB of `decoded` against `source`, each with its
// own mean removed (the hardware starts at 0, the encoder at mid-scale).
double snr_db(const std::vector<double>& source, const std::vector<double>& decoded) {
  const std::size_t n = std::min(source.size(), decoded.size());
  double source_mean = 0, decoded_mean = 0;
  for (std::size_t i = 0; i < n; ++i) {
    source_mean += source[i] / n;
    decoded_mean += decoded[i] / n;
  }
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = source[i] - source_mean;
    const double e = (decoded[i] - decoded_mean) - s;
    signal += s * s;
    noise += e * e;
  }
  return 10 * std::log10(signal / noise);
}

}  // namespace

TEST(DecodeEndToEnd, RoundTripFollowsTheSource) {
  // zelk then zelk-decode at the same rate on an 8-bit sine: every source
  // frame becomes one code and comes back as one sample.
  TempDir dir;
  const std::uint32_t rate = 15625;
  const auto wav = wav_file(8, rate, 20000, Signal(Signal::sine, rate));
  write_bytes(dir / "in.wav", wav);
  const std::string rate_option = "-f=" + std::to_string(rate);
  ASSERT_EQ(run_program(ZELK_PATH, {"in.wav", "out.pcm", rate_option}, dir.path()).status, 0);
  const RunResult r = zelk_decode(dir, {"out.pcm", "back.wav", rate_option});
  ASSERT_EQ(r.status, 0);

  std::vector<double> source;
  for (std::size_t i = 44; i < wav.size(); ++i) source.push_back(wav[i] * 256.0);
  auto decoded_of = [&](const std::string& name) {
    const auto samples = wav_samples(read_bytes(dir / name), rate);
    return std::vector<double>(samples.begin(), samples.end());
  };
  const std::vector<double> decoded = decoded_of("back.wav");
  EXPECT_EQ(decoded.size(), source.size());
  const double good = snr_db(source, decoded);
  EXPECT_GT(good, 20) << "decoded signal-to-noise ratio";

  // The same stream with the nibbles of each byte swapped, as a reader
  // taking the high nibble first would see it: clearly worse.
  auto codes = read_bytes(dir / "out.pcm");
  for (auto& b : codes) b = static_cast<std::uint8_t>(b >> 4 | b << 4);
  write_bytes(dir / "swapped.pcm", codes);
  ASSERT_EQ(zelk_decode(dir, {"swapped.pcm", "swapped.wav", rate_option}).status, 0);
  const double swapped = snr_db(source, decoded_of("swapped.wav"));
  EXPECT_LT(swapped, good - 10) << "good " << good << " dB, swapped " << swapped << " dB";
}

// Runs the built program on generated files and checks what it prints, its
// exit status and the bytes it leaves on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "conversion.h"
#include "process.h"
#include "sound_quality.h"
#include "wav_fixture.h"

namespace {

const std::string banner = "ZELK  WAV->X68K PCM converter  Test Version\n";
const std::string usage =
    "usage:\n"
    "zelk <source> <destination> [-f=<freq>]\n"
    "   <freq> : destination data frequency(default:15600)\n"
    "Example:\n"
    "zelk dowk016.wav maido.pcm\n";
const std::vector<std::uint8_t> precious = {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};

RunResult zelk(const TempDir& dir, const std::vector<std::string>& args) {
  RunResult r = run_program(ZELK_PATH, args, dir.path());
  EXPECT_EQ(r.err, "") << "nothing goes to standard error";
  return r;
}

std::string progress(int dots) {
  return "converting." + std::string(dots, '.') + "End\n";
}

// The destination the conversion core makes of a whole file in one pass.
std::vector<std::uint8_t> expected_stream(const std::vector<std::uint8_t>& file,
                                          std::uint32_t dest_rate) {
  SourceFormat format;
  EXPECT_TRUE(parse_source_header(file.data(), format));
  // When no whole frame fits in a chunk, the program reads nothing.
  if (chunk_size_for(format, dest_rate) == 0) return {};
  ConversionState state(format, dest_rate);
  const std::uint64_t frames = file.size() - header_size;
  std::vector<std::uint8_t> out(frames * dest_rate / format.source_rate / 2 + frames + 1);
  const std::size_t bytes =
      convert_chunk(state, file.data() + header_size, file.size() - header_size, out.data());
  out.resize(bytes);
  return out;
}

}  // namespace

TEST(EndToEnd, RoadOfOneFile) {
  TempDir dir;
  write_bytes(dir / "voice.wav", wav_file(8, 22050, 100000, Signal(Signal::chirp, 22050)));
  const RunResult r = zelk(dir, {"voice.wav", "voice.pcm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner +
                       "                        Source        Destination\n"
                       "Data size           :100000 bytes      35374 bytes\n"
                       "Frequency           : 22050 Hz         15600 Hz\n"
                       "Sample bits length  :     8               12(4 bits shl)\n"
                       "Bytes per sample    :     1              0.5\n"
                       "Channel             :     1                1\n"
                       "\n"
                       "converting...........End\n");
  EXPECT_EQ(read_bytes(dir / "voice.pcm").size(), 35374u);
}

TEST(EndToEnd, ConvertsAtEveryRateRatio) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::vector<std::string> options;
    std::uint32_t dest_rate;
    int dots;
    std::size_t bytes;
  };
  auto with_trailer = [](std::vector<std::uint8_t> file) {
    const std::string list("LIST\4\0\0\0abcd", 12);
    file.insert(file.end(), list.begin(), list.end());
    return file;
  };
  auto cut = [](std::vector<std::uint8_t> file, std::size_t bytes) {
    file.resize(file.size() - bytes);
    return file;
  };
  const std::vector<Case> cases = {
      // Twice the rate: 19999 codes from the first chunk, 20000 from each later one.
      {"7800 Hz doubled",
       wav_file(8, 7800, 30000, Signal(Signal::noise, 7800)),
       {"-f=15600"},
       15600,
       3,
       29999},
      // Chunks of 7692 bytes: 7692, 7692, 7692, 6924.
      {"6000 Hz", wav_file(8, 6000, 30000, Signal(Signal::noisy_sine, 6000)), {}, 15600, 4, 38999},
      {"16-bit 44100 Hz",
       wav_file(16, 44100, 44100, Signal(Signal::noisy_sine, 44100)),
       {},
       15600,
       9,
       7800},
      {"16-bit equal rates",
       wav_file(16, 15600, 15601, Signal(Signal::sine, 15600)),
       {"-f=15600"},
       15600,
       4,
       7800},
      {"rate 0", wav_file(8, 22050, 25000, Signal(Signal::sine, 22050)), {"-f=0"}, 0, 3, 0},
      // Data after the data chunk is converted as samples too: 12 bytes more.
      {"trailing chunk",
       with_trailer(wav_file(8, 8000, 1000, Signal(Signal::sine, 8000))),
       {"-f=8000"},
       8000,
       1,
       506},
      // The data ends exactly on a chunk: the read after it returns nothing, no dot.
      {"ends on a chunk",
       wav_file(8, 15600, 20000, Signal(Signal::noise, 15600)),
       {},
       15600,
       2,
       10000},
      // The file ends inside a 16-bit frame: that frame still yields its code.
      {"cut inside a frame",
       cut(wav_file(16, 15600, 5001, Signal(Signal::noise, 15600)), 1),
       {},
       15600,
       2,
       2500},
      // Whole frames only: a chunk of 0 bytes reads nothing.
      {"chunk of 0", wav_file(8, 1, 100, Signal(Signal::sine, 1)), {"-f=20001"}, 20001, 0, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "in.wav", c.file);
    std::vector<std::string> args = {"in.wav", "out.pcm"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = zelk(dir, args);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_TRUE(r.out.size() > progress(c.dots).size() &&
                r.out.compare(r.out.size() - progress(c.dots).size(), std::string::npos,
                              progress(c.dots)) == 0)
        << c.name << ": " << r.out;
    const auto written = read_bytes(dir / "out.pcm");
    EXPECT_EQ(written.size(), c.bytes) << c.name;
    EXPECT_EQ(written, expected_stream(c.file, c.dest_rate)) << c.name;
  }
}

TEST(EndToEnd, SilenceOfEitherWidthAtEqualRatesGives0x80) {
  // 8-bit 128 and 16-bit 0 both lie at 2048, just above the encoder's 2047:
  // codes 0 and 8 alternate, with 0 in the low nibble.
  for (const std::uint16_t bits : {8, 16}) {
    TempDir dir;
    const int silence = bits == 8 ? 128 : 0;
    write_bytes(dir / "in.wav",
                wav_file(bits, 15600, 20001, Signal(Signal::constant, 15600, silence)));
    const RunResult r = zelk(dir, {"in.wav", "out.pcm"});
    EXPECT_EQ(r.status, 0) << bits;
    EXPECT_EQ(read_bytes(dir / "out.pcm"), std::vector<std::uint8_t>(10000, 0x80)) << bits;
  }
}

TEST(EndToEnd, RateOptionAnywhereAndInEverySpelling) {
  struct Case {
    std::vector<std::string> args;
    const char* frequency_line;
  };
  const Case cases[] = {
      {{"a.wav", "b.pcm", "-f=7800"}, "Frequency           : 22050 Hz          7800 Hz\n"},
      {{"-F=7800", "a.wav", "b.pcm"}, "Frequency           : 22050 Hz          7800 Hz\n"},
      {{"a.wav", "/f=7800", "b.pcm"}, "Frequency           : 22050 Hz          7800 Hz\n"},
      {{"a.wav", "b.pcm", "/F:15625"}, "Frequency           : 22050 Hz         15625 Hz\n"},
      {{"a.wav", "b.pcm", "-f7800"}, "Frequency           : 22050 Hz           800 Hz\n"},
      {{"a.wav", "b.pcm", "-f=7800Hz"}, "Frequency           : 22050 Hz          7800 Hz\n"},
      {{"a.wav", "b.pcm", "-f= 7800"}, "Frequency           : 22050 Hz          7800 Hz\n"},
      {{"a.wav", "b.pcm", "-f=abc"}, "Frequency           : 22050 Hz             0 Hz\n"},
      {{"a.wav", "b.pcm", "-f=10000", "-f=11025"},
       "Frequency           : 22050 Hz         11025 Hz\n"},
      {{"a.wav", "b.pcm", "-f=-1"}, "Frequency           : 22050 Hz            -1 Hz\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "a.wav", wav_file(8, 22050, 1000, Signal(Signal::sine, 22050)));
    const RunResult r = zelk(dir, c.args);
    EXPECT_EQ(r.status, 0) << c.args[2];
    EXPECT_NE(r.out.find(c.frequency_line), std::string::npos) << r.out;
  }
}

TEST(EndToEnd, QualityOptionAnywhereAndInEverySpelling) {
  // -q changes the codes and nothing else: the same messages, status and
  // length as without it, and the stream the searching encoder makes.
  const auto source = wav_file(16, 44100, 30000, Signal(Signal::noisy_sine, 44100));
  SourceFormat format;
  ASSERT_TRUE(parse_source_header(source.data(), format));
  const std::vector<std::uint8_t> data(source.begin() + header_size, source.end());
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> without_q;
    std::uint32_t dest_rate;
  };
  const Case cases[] = {
      {{"a.wav", "b.pcm", "-q"}, {"a.wav", "b.pcm"}, 15600},
      {{"-q", "a.wav", "b.pcm"}, {"a.wav", "b.pcm"}, 15600},
      {{"a.wav", "-Q", "b.pcm"}, {"a.wav", "b.pcm"}, 15600},
      {{"/q", "a.wav", "b.pcm"}, {"a.wav", "b.pcm"}, 15600},
      {{"a.wav", "b.pcm", "/Q"}, {"a.wav", "b.pcm"}, 15600},
      {{"a.wav", "b.pcm", "-q", "-f=15625"}, {"a.wav", "b.pcm", "-f=15625"}, 15625},
      {{"-f=7812", "a.wav", "-q", "b.pcm"}, {"-f=7812", "a.wav", "b.pcm"}, 7812},
      {{"-q", "a.wav", "b.pcm", "-q"}, {"a.wav", "b.pcm"}, 15600},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "a.wav", source);
    const RunResult plain = zelk(dir, c.without_q);
    const auto greedy = read_bytes(dir / "b.pcm");
    const RunResult r = zelk(dir, c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, plain.out) << c.args[0] << " " << c.args[1];
    const auto written = read_bytes(dir / "b.pcm");
    EXPECT_EQ(written.size(), greedy.size());
    EXPECT_NE(written, greedy);
    EXPECT_EQ(written, convert_data(format, c.dest_rate, data, chunk_size_for(format, c.dest_rate),
                                    EncoderKind::search));
  }
}

TEST(EndToEnd, ReportShowsFieldsAsSignedAndTheDestinationSizeExactly) {
  TempDir dir;
  // A data size and a block align past 2^31 and 2^15 show as negative; the
  // destination size, past 32 bits at 4294967295 Hz, shows exactly. No whole
  // frame fits in a chunk at that rate, so nothing is read.
  WavFields f = pcm_fields(8, 1, 4000000000u);
  f.block_align = 40000;
  f.byte_rate = 40000;
  write_bytes(dir / "a.wav", header_bytes(f));
  const RunResult r = zelk(dir, {"a.wav", "b.pcm", "-f=-1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner +
                       "                        Source        Destination\n"
                       "Data size           :-294967296 bytes     214748364750000 bytes\n"
                       "Frequency           :     1 Hz            -1 Hz\n"
                       "Sample bits length  :     8               12(4 bits shl)\n"
                       "Bytes per sample    :-25536              0.5\n"
                       "Channel             :     1                1\n"
                       "\n"
                       "converting.End\n");
}

TEST(EndToEnd, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    bool dest_created;
  };
  const Case cases[] = {
      {{}, false},
      {{"a.wav"}, false},
      {{"a.wav", "b.pcm", "-f=1", "-f=2", "-f=3"}, false},
      {{"-x", "a.wav", "b.pcm"}, false},
      {{"/x", "a.wav", "b.pcm"}, false},
      {{"-", "a.wav", "b.pcm"}, false},
      {{"-f", "a.wav", "b.pcm"}, false},
      {{"a.wav", "/a.wav"}, false},  // a leading slash is always an option
      {{"a.wav", "-f=7800"}, false},
      {{"a.wav", "b.pcm", "c.pcm"}, true},
      {{"a.wav", "b.pcm", "/F"}, true},
      {{"a.wav", "b.pcm", "-qx"}, true},  // -q is exactly two characters
      {{"/q=1", "a.wav", "b.pcm"}, false},
      {{"-q", "a.wav", "b.pcm", "-f=1", "-f=2"}, false},  // -q counts towards the four
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "a.wav", wav_file(8, 22050, 1000, Signal(Signal::sine, 22050)));
    const RunResult r = zelk(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + usage) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(exists(dir / "b.pcm"), c.dest_created);
    if (c.dest_created) {
      EXPECT_TRUE(read_bytes(dir / "b.pcm").empty());
    }
  }
}

TEST(EndToEnd, RefusedFilesAndHeaders) {
  const std::string stereo_report =
      "                        Source        Destination\n"
      "Data size           :  4000 bytes        390 bytes\n"
      "Frequency           : 20000 Hz         15600 Hz\n"
      "Sample bits length  :    16               12(4 bits shr)\n"
      "Bytes per sample    :     4              0.5\n";
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    std::string out;
  };
  auto file = [](std::vector<std::uint8_t> bytes) {
    return [bytes](const TempDir& d) { write_bytes(d / "a.wav", bytes); };
  };
  auto header = [](std::function<void(WavFields&)> change) {
    WavFields f = pcm_fields(8, 22050, 4);
    change(f);
    std::vector<std::uint8_t> bytes = header_bytes(f);
    bytes.resize(bytes.size() + 4, 128);
    return bytes;
  };
  std::vector<std::uint8_t> forty = header_bytes(pcm_fields(8, 22050, 0));
  forty.resize(40);
  const std::vector<Case> cases = {
      {"missing source", [](const TempDir&) {}, {"a.wav", "b.pcm"}, "Can't open a.wav\n"},
      {"source is a directory",
       [](const TempDir& d) { mkdir((d / "a.wav").c_str(), 0755); },
       {"a.wav", "b.pcm"},
       "Can't open a.wav\n"},
      {"destination in a missing directory",
       file(header([](WavFields&) {})),
       {"a.wav", "no/b.pcm"},
       "Can't create no/b.pcm\n"},
      {"destination is a directory",
       [](const TempDir& d) {
         write_bytes(d / "a.wav", header_bytes(pcm_fields(8, 22050, 0)));
         mkdir((d / "b.pcm").c_str(), 0755);
       },
       {"a.wav", "b.pcm"},
       "Can't create b.pcm\n"},
      {"empty source", file({}), {"a.wav", "b.pcm"}, "Unexpected data format\n"},
      {"39 bytes",
       file(std::vector<std::uint8_t>(forty.begin(), forty.end() - 1)),
       {"a.wav", "b.pcm"},
       "Unexpected data format\n"},
      {"a list chunk before the data",
       file(header([](WavFields& f) { f.data_id = "LIST"; })),
       {"a.wav", "b.pcm"},
       "Unexpected data format\n"},
      {"18-byte format chunk",
       file(header([](WavFields& f) { f.fmt_size = 18; })),
       {"a.wav", "b.pcm"},
       "Unexpected data format\n"},
      {"every field 0",
       file(std::vector<std::uint8_t>(44, 0)),
       {"a.wav", "b.pcm"},
       "Unexpected data format\n"},
      {"every field at its maximum",
       file(header([](WavFields& f) {
         f.riff_size = f.fmt_size = f.rate = f.byte_rate = f.data_size = 0xffffffffu;
         f.format_tag = f.channels = f.block_align = f.bits = 0xffff;
       })),
       {"a.wav", "b.pcm"},
       "Unexpected data format\n"},
      {"source rate 0",
       file(header([](WavFields& f) { f.rate = f.byte_rate = 0; })),
       {"a.wav", "b.pcm"},
       "Unexpected data format\n"},
      {"stereo",
       file(header_bytes(pcm_fields(16, 20000, 4000, 2))),
       {"a.wav", "b.pcm"},
       stereo_report +
           "Channel             :     2                1\n\nCan't treat multi-channel data\n"},
      {"no channels",
       file(header([](WavFields& f) {
         f = pcm_fields(16, 20000, 4000, 2);
         f.channels = 0;
       })),
       {"a.wav", "b.pcm"},
       stereo_report +
           "Channel             :     0                1\n\nCan't treat multi-channel data\n"},
      // Reading its own memory from address 0 fails with an I/O error.
      {"source read error",
       [](const TempDir& d) { ASSERT_EQ(symlink("/proc/self/mem", (d / "mem").c_str()), 0); },
       {"mem", "b.pcm"},
       "Can't read mem\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.setup(dir);
    const RunResult r = zelk(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, banner + c.out) << c.name;
  }
  // A 40-byte file whose missing data size reads as 0 is accepted, with no data.
  TempDir dir;
  write_bytes(dir / "a.wav", forty);
  const RunResult r = zelk(dir, {"a.wav", "b.pcm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Data size           :     0 bytes          0 bytes\n"), std::string::npos);
  EXPECT_TRUE(exists(dir / "b.pcm"));
}

TEST(EndToEnd, RefusedRunsLeaveAnExistingDestinationAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> source;
    std::vector<std::string> args;
  };
  const auto good = wav_file(8, 22050, 1000, Signal(Signal::sine, 22050));
  const std::vector<Case> cases = {
      {"bad header", std::vector<std::uint8_t>(100, 0), {"a.wav", "b.pcm"}},
      {"multi-channel", header_bytes(pcm_fields(8, 22050, 0, 2)), {"a.wav", "b.pcm"}},
      {"third file name", good, {"a.wav", "b.pcm", "c.pcm"}},
      {"bad option after the destination", good, {"a.wav", "b.pcm", "-qx"}},
      {"missing source", good, {"missing.wav", "b.pcm"}},
      {"too many arguments", good, {"a.wav", "b.pcm", "-f=1", "-f=2", "-f=3"}},
      {"source rate 0",
       header_bytes([] {
         WavFields f = pcm_fields(8, 22050, 0);
         f.rate = f.byte_rate = 0;
         return f;
       }()),
       {"a.wav", "b.pcm"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "a.wav", c.source);
    write_bytes(dir / "b.pcm", precious);
    const RunResult r = zelk(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(read_bytes(dir / "b.pcm"), precious) << c.name;
    EXPECT_EQ(read_bytes(dir / "a.wav"), c.source) << c.name;
  }
}

TEST(EndToEnd, TheSourceIsNeverItsOwnDestination) {
  const auto source = wav_file(8, 22050, 1000, Signal(Signal::sine, 22050));
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> setup;
    std::string dest;
  };
  const std::vector<Case> cases = {
      {"same path", [](const TempDir&) {}, "a.wav"},
      {"another spelling", [](const TempDir& d) { mkdir((d / "sub").c_str(), 0755); },
       "sub/../a.wav"},
      {"dot slash", [](const TempDir&) {}, "./a.wav"},
      {"hard link",
       [](const TempDir& d) { ASSERT_EQ(link((d / "a.wav").c_str(), (d / "h.wav").c_str()), 0); },
       "h.wav"},
      {"symbolic link",
       [](const TempDir& d) { ASSERT_EQ(symlink("a.wav", (d / "s.wav").c_str()), 0); }, "s.wav"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "a.wav", source);
    c.setup(dir);
    const RunResult r = zelk(dir, {"a.wav", c.dest});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, banner + "Can't create " + c.dest + "\n") << c.name;
    EXPECT_EQ(read_bytes(dir / "a.wav"), source) << c.name;
  }
}

TEST(EndToEnd, ReplacesAnExistingDestinationInPlace) {
  TempDir dir;
  const auto source = wav_file(8, 15600, 100, Signal(Signal::sine, 15600));
  write_bytes(dir / "a.wav", source);
  // Longer than the output: no old bytes may survive past its end.
  write_bytes(dir / "target.pcm", std::vector<std::uint8_t>(1000, 0xee));
  ASSERT_EQ(symlink("target.pcm", (dir / "link.pcm").c_str()), 0);
  const RunResult r = zelk(dir, {"a.wav", "link.pcm", "-f=15600"});
  EXPECT_EQ(r.status, 0);
  struct stat st {};
  ASSERT_EQ(lstat((dir / "link.pcm").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(read_bytes(dir / "target.pcm"), expected_stream(source, 15600));
}

TEST(EndToEnd, AFailedWriteIsNeverASuccess) {
  TempDir dir;
  // A name beginning with '/' would be an option: reach the device by a link.
  ASSERT_EQ(symlink("/dev/full", (dir / "full").c_str()), 0);
  // A small output stays in the stream buffer until the close, which fails.
  write_bytes(dir / "small.wav", wav_file(8, 15600, 100, Signal(Signal::sine, 15600)));
  RunResult r = zelk(dir, {"small.wav", "full"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out.substr(r.out.size() - progress(1).size()), progress(1));

  // A large one fails at a block write: the run stops there.
  write_bytes(dir / "large.wav", wav_file(8, 15600, 4000000, Signal(Signal::noise, 15600)));
  r = zelk(dir, {"large.wav", "full", "-f=15600"});
  EXPECT_EQ(r.status, 1);
  const std::size_t at = r.out.find("converting.");
  ASSERT_NE(at, std::string::npos);
  const std::string tail = r.out.substr(at + 11);
  const std::size_t dots = tail.find_first_not_of('.');
  EXPECT_EQ(tail.substr(dots), "Can't write full\n");
  EXPECT_LT(dots, 400u) << "stopped at the first failed write, not at the end";
}

TEST(EndToEnd, LongFilesGiveTheStreamOfTheOneCodeAtATimeLoop) {
  // Long enough for the lanes: several batches, tens of chunks each, and
  // the file the project ships as an example.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::vector<std::string> options;
    std::uint32_t dest_rate;
  };
  const std::vector<Case> cases = {
      {"8-bit chirp, equal rates",
       wav_file(8, 15600, 480000, Signal(Signal::chirp, 15600)),
       {},
       15600},
      {"16-bit noise doubled",
       wav_file(16, 7800, 240000, Signal(Signal::noise, 7800)),
       {"-f=15600"},
       15600},
      {"16-bit silence doubled",
       wav_file(16, 7800, 240000, Signal(Signal::constant, 7800)),
       {"-f=15600"},
       15600},
      {"16-bit bursts, equal rates",
       wav_file(16, 44100, 3000000, Signal(Signal::bursts, 44100)),
       {"-f=44100"},
       44100},
      {"8-bit noisy sine at 22050 Hz, equal rates",
       wav_file(8, 22050, 4000000, Signal(Signal::noisy_sine, 22050)),
       {"-f=22050"},
       22050},
      // Rates that are not multiples of 100: exact arithmetic on the whole
      // rates, whatever the size, picks other frames than rates cut down would.
      {"8-bit noisy sine, 22050 Hz to 15625 Hz",
       wav_file(8, 22050, 4000000, Signal(Signal::noisy_sine, 22050)),
       {"-f=15625"},
       15625},
      {"the bundled example", read_bytes(ZELK_SOURCE_DIR "/examples/chirp.wav"), {}, 15600},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "in.wav", c.file);
    std::vector<std::string> args = {"in.wav", "out.pcm"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = zelk(dir, args);
    EXPECT_EQ(r.status, 0) << c.name;
    SourceFormat format;
    ASSERT_TRUE(parse_source_header(c.file.data(), format)) << c.name;
    const std::size_t data = c.file.size() - header_size;
    const std::size_t chunk = chunk_size_for(format, c.dest_rate);
    const int dots = static_cast<int>((data + chunk - 1) / chunk);
    EXPECT_TRUE(
        r.out.size() > progress(dots).size() &&
        r.out.compare(r.out.size() - progress(dots).size(), std::string::npos, progress(dots)) == 0)
        << c.name;
    // The one-code-at-a-time pipeline over the whole data in one piece.
    ConversionState state(format, c.dest_rate);
    std::vector<std::uint8_t> expected(2 * data + 1);
    expected.resize(convert_chunk(state, c.file.data() + header_size, data, expected.data()));
    EXPECT_EQ(read_bytes(dir / "out.pcm"), expected) << c.name;
  }
}

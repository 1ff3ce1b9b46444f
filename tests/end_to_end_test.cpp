// Runs the built program on generated files and checks what it prints, its
// exit status and the bytes it leaves on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include "child_process.h"
#include "conversion_runs.h"
#include "convert/conversion.h"
#include "encode/greedy_encoder.h"
#include "raw_terminal.h"
#include "sound_quality.h"
#include "source_format.h"
#include "stderr_notes.h"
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

// The first argument that is no option: the source's name.
std::string source_argument(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (!arg.empty() && arg[0] != '-' && !(arg[0] == '/' && arg.find('/', 1) == std::string::npos))
      return arg;
  }
  return "";
}

// A run that says nothing on standard error but, when it repeats and drops
// frames, that it does: every run but a refused source.
// `first` is what it says before: of a rate option, or of bytes after the
// data chunk.
RunResult zelk(const TempDir& dir, const std::vector<std::string>& args,
               const std::string& first = "") {
  RunResult r = run_program(ZELK_PATH, args, dir.path());
  EXPECT_EQ(r.err, first + expected_zelk_err(source_argument(args), r.out)) << "standard error";
  return r;
}

// The line on standard error after a refused source: what it holds, then the
// command that makes a file zelk reads.
std::string ffmpeg_command(const std::string& source, const std::string& prepared,
                           std::uint32_t rate) {
  return "ffmpeg -i " + source + " -ac 1 -ar " + std::to_string(rate) +
         " -c:a pcm_s16le -fflags +bitexact -map_metadata -1 " + prepared;
}

std::string progress(int dots) {
  return "converting." + std::string(dots, '.') + "End\n";
}

// The destination the conversion core makes of a whole file in one pass.
std::vector<std::uint8_t> expected_stream(const std::vector<std::uint8_t>& file,
                                          std::uint32_t dest_rate) {
  SourceFormat format;
  EXPECT_TRUE(header_format(file, format));
  // The data chunk alone.
  const std::size_t size = std::min<std::size_t>(format.data_size, file.size() - wav_header_size);
  const std::vector<std::uint8_t> data(file.begin() + wav_header_size,
                                       file.begin() + wav_header_size + size);
  GreedyEncoder encoder;
  return run_in_chunks(format, dest_rate, data, {data.size()}, encoder).stream;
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
    const char* err = "";  // before the note of a changed rate
  };
  auto with_trailer = [](std::vector<std::uint8_t> file) {
    const std::string list("LIST\4\0\0\0abcd", 12);
    file.insert(file.end(), list.begin(), list.end());
    return file;
  };
  // The file and its data chunk one byte shorter.
  auto odd = [](std::vector<std::uint8_t> file) {
    file.pop_back();
    WavFields f = pcm_fields(16, 15600, static_cast<std::uint32_t>(file.size() - wav_header_size));
    const auto header = header_bytes(f);
    std::copy(header.begin(), header.end(), file.begin());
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
      // Data after the data chunk is not converted, and is told.
      {"trailing chunk",
       with_trailer(wav_file(8, 8000, 1000, Signal(Signal::sine, 8000))),
       {"-f=8000"},
       8000,
       1,
       500,
       "zelk: in.wav has 12 bytes after its data chunk, not converted\n"},
      // The data ends exactly on a chunk: the read after it returns nothing, no dot.
      {"ends on a chunk",
       wav_file(8, 15600, 20000, Signal(Signal::noise, 15600)),
       {},
       15600,
       2,
       10000},
      // The data chunk ends inside a 16-bit frame: that frame still yields its code.
      {"cut inside a frame",
       odd(wav_file(16, 15600, 5001, Signal(Signal::noise, 15600))),
       {},
       15600,
       2,
       2500},
      // Not one whole frame fits in a chunk: chunks of one frame, one dot
      // each. 100 frames give 99 x 20001 + 1 codes.
      {"a chunk of one frame",
       wav_file(8, 1, 100, Signal(Signal::sine, 1)),
       {"-f=20001"},
       20001,
       100,
       (99 * 20001 + 1) / 2},
      // Frames of 10002 bytes, longer than the buffer, one to a chunk.
      {"a frame longer than a chunk",
       [] {
         WavFields f = pcm_fields(16, 8000, 10 * 10002);
         f.block_align = 10002;
         f.byte_rate = 8000 * 10002;
         auto file = header_bytes(f);
         for (std::size_t i = 0; i < 10 * 10002; ++i)
           file.push_back(static_cast<std::uint8_t>(i * 7));
         return file;
       }(),
       {"-f=8000"},
       8000,
       10,
       5},
      // Each frame yields 5000000 codes, several batches: the bytes of one
      // chunk are written in pieces, its dot after the last.
      {"a frame of many batches",
       wav_file(8, 1, 3, Signal(Signal::noise, 1)),
       {"-f=5000000"},
       5000000,
       3,
       (2 * 5000000 + 1) / 2},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "in.wav", c.file);
    std::vector<std::string> args = {"in.wav", "out.pcm"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = zelk(dir, args, c.err);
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
    const char* notice = "";
  };
  const Case cases[] = {
      {{"a.wav", "b.pcm", "-f=7800"}, "Frequency           : 22050 Hz          7800 Hz\n"},
      {{"-F=7800", "a.wav", "b.pcm"}, "Frequency           : 22050 Hz          7800 Hz\n"},
      {{"a.wav", "/f=7800", "b.pcm"}, "Frequency           : 22050 Hz          7800 Hz\n"},
      {{"a.wav", "b.pcm", "/F:15625"},
       "Frequency           : 22050 Hz         15625 Hz\n",
       "zelk: /F:15625 is read as 15625 Hz: the character after /F is skipped, whatever it is; "
       "write /F=15625\n"},
      {{"a.wav", "b.pcm", "-f7800"},
       "Frequency           : 22050 Hz           800 Hz\n",
       "zelk: -f7800 is read as 800 Hz: the character after -f is skipped, whatever it is; write "
       "-f=7800\n"},
      {{"a.wav", "b.pcm", "-f=7800Hz"}, "Frequency           : 22050 Hz          7800 Hz\n"},
      {{"a.wav", "b.pcm", "-f= 7800"}, "Frequency           : 22050 Hz          7800 Hz\n"},
      {{"a.wav", "b.pcm", "-f=10000", "-f=11025"},
       "Frequency           : 22050 Hz         11025 Hz\n"},
      {{"a.wav", "b.pcm", "-f=0", "-f=11025"}, "Frequency           : 22050 Hz         11025 Hz\n"},
      {{"a.wav", "b.pcm", "-f=-4294967295"}, "Frequency           : 22050 Hz             1 Hz\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "a.wav", wav_file(8, 22050, 1000, Signal(Signal::sine, 22050)));
    const RunResult r = zelk(dir, c.args, c.notice);
    EXPECT_EQ(r.status, 0) << c.args[2];
    EXPECT_NE(r.out.find(c.frequency_line), std::string::npos) << r.out;
  }
}

TEST(EndToEnd, QualityOptionAnywhereAndInEverySpelling) {
  // -q changes the codes and nothing else: the same messages, status and
  // length as without it, and the stream the searching encoder makes.
  const auto source = wav_file(16, 44100, 30000, Signal(Signal::noisy_sine, 44100));
  SourceFormat format;
  ASSERT_TRUE(header_format(source, format));
  const std::vector<std::uint8_t> data(source.begin() + wav_header_size, source.end());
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
  // destination size, past 32 bits at 2147483647 Hz, shows exactly. The file
  // ends after its header, long before the data it states: the report, then
  // the failed read.
  WavFields f = pcm_fields(8, 1, 4000000000u);
  f.block_align = 40000;
  f.byte_rate = 40000;
  write_bytes(dir / "a.wav", header_bytes(f));
  const RunResult r = run_program(ZELK_PATH, {"a.wav", "b.pcm", "-f=2147483647"}, dir.path());
  EXPECT_EQ(r.status, 1);
  // What follows the line (";" and -p's offer) is there only where -p is.
  EXPECT_EQ(r.err.substr(0, r.err.find_first_of(";\n")),
            "zelk: a.wav ends early: it holds 0 of the 4000000000 data bytes its header states");
  EXPECT_EQ(r.out, banner +
                       "                        Source        Destination\n"
                       "Data size           :-294967296 bytes     107374182350000 bytes\n"
                       "Frequency           :     1 Hz        2147483647 Hz\n"
                       "Sample bits length  :     8               12(4 bits shl)\n"
                       "Bytes per sample    :-25536              0.5\n"
                       "Channel             :     1                1\n"
                       "\n"
                       "converting.Can't read a.wav\n");
}

TEST(EndToEnd, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    bool dest_met;  // the destination was created before the refusal, and is removed
  };
  const Case cases[] = {
      {{}, false},
      {{"a.wav"}, false},
      {{"a.wav", "b.pcm", "-f=1", "-f=2", "-f=3"}, false},
      {{"-x", "a.wav", "b.pcm"}, false},
      {{"/x", "a.wav", "b.pcm"}, false},
      {{"-", "a.wav", "b.pcm"}, false},
      {{"-f", "a.wav", "b.pcm"}, false},
      {{"a.wav", "/a.wav"}, false},  // a leading slash and no other is an option
      {{"a.wav", "-f=7800"}, false},
      {{"a.wav", "b.pcm", "c.pcm"}, true},
      {{"a.wav", "b.pcm", "/F"}, true},
      {{"a.wav", "b.pcm", "-qx"}, true},  // -q is exactly two characters
      {{"/q=1", "a.wav", "b.pcm"}, false},
      // -q and -p do not count towards the four, but the others still do.
      {{"-q", "-p", "a.wav", "b.pcm", "-f=1", "-f=2", "-f=3"}, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "a.wav", wav_file(8, 22050, 1000, Signal(Signal::sine, 22050)));
    const RunResult r = zelk(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + usage) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_FALSE(exists(dir / "b.pcm")) << (c.dest_met ? "made by the run, not removed" : "");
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
       [](const TempDir& d) { make_directory(d / "a.wav"); },
       {"a.wav", "b.pcm"},
       "Can't open a.wav\n"},
      {"destination in a missing directory",
       file(header([](WavFields&) {})),
       {"a.wav", "no/b.pcm"},
       "Can't create no/b.pcm\n"},
      {"destination is a directory",
       [](const TempDir& d) {
         write_bytes(d / "a.wav", header_bytes(pcm_fields(8, 22050, 0)));
         make_directory(d / "b.pcm");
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
#ifndef _WIN32
      // Reading its own memory from address 0 fails with an I/O error.
      {"source read error",
       [](const TempDir& d) { ASSERT_TRUE(make_symbolic_link("/proc/self/mem", d / "mem")); },
       {"mem", "b.pcm"},
       "Can't read mem\n"},
#endif
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.setup(dir);
    const RunResult r = run_program(ZELK_PATH, c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, banner + c.out) << c.name;
    // A refused source is explained on standard error, in one line.
    const bool refused_source = c.out.find("Unexpected") != std::string::npos ||
                                c.out.find("multi-channel") != std::string::npos;
    EXPECT_FALSE(r.err.empty()) << c.name;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
    // Any other failure has the system's reason.
    const std::map<std::string, std::string> reasons = {
        {"missing source", "zelk: a.wav: No such file or directory\n"},
        {"source is a directory", "zelk: a.wav: Is a directory\n"},
        {"destination in a missing directory", "zelk: no/b.pcm: No such file or directory\n"},
        {"destination is a directory", "zelk: b.pcm: Is a directory\n"},
        {"source read error", "zelk: mem: Input/output error\n"},
    };
    if (!refused_source) {
      // Windows words them in its own way.
#ifndef _WIN32
      EXPECT_EQ(r.err, reasons.at(c.name)) << c.name;
#endif
    }
    // A refused run leaves no trace.
    if (c.name != std::string("destination is a directory")) {
      EXPECT_FALSE(exists(dir / c.args[1])) << c.name;
    }
  }
  // A 40-byte file whose missing data size reads as 0 is accepted, with no data.
  TempDir dir;
  write_bytes(dir / "a.wav", forty);
  const RunResult r = zelk(dir, {"a.wav", "b.pcm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Data size           :     0 bytes          0 bytes\n"), std::string::npos);
  EXPECT_TRUE(exists(dir / "b.pcm"));
}

TEST(EndToEnd, ARefusedSourceIsExplainedOnStandardError) {
  // Files as other tools write them. Standard output and the status are
  // those of every refusal; one line on standard error says why, and what
  // to run.
  const auto riff = [](WavFields f) { return header_bytes(f); };
  WavFields list = pcm_fields(16, 44100, 1000);
  list.data_id = "LIST";
  WavFields extensible = pcm_fields(24, 48000, 6000, 2);
  extensible.fmt_size = 40;
  extensible.format_tag = 0xfffe;
  WavFields floating = pcm_fields(32, 44100, 4000);
  floating.format_tag = 3;
  WavFields piped = pcm_fields(16, 44100, 0);
  piped.riff_size = piped.data_size = 0xffffffffu;
  WavFields padded = pcm_fields(8, 22050, 1001);
  padded.riff_size = 1001 + 37;
  std::vector<std::uint8_t> mp3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0x21};
  mp3.resize(400, 0x55);
  std::vector<std::uint8_t> text(60, 'x');
  // 36 + 0xFFFFFFFF is 35 in 32 bits.
  WavFields wrapped = pcm_fields(16, 44100, 0xffffffffu);
  wrapped.riff_size = 35;
  const std::vector<std::uint8_t> whole = riff(pcm_fields(16, 44100, 100000));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* cause;
    bool sound_file;  // libsndfile reads it: the hint offers -p
  };
  const std::vector<Case> cases = {
      {"a LIST chunk before the data", riff(list), "has a LIST chunk before its data",
       false},  // and no data chunk at all
      {"stereo 16-bit", riff(pcm_fields(16, 44100, 4000, 2)), "holds 2 channels, not 1", true},
      {"24-bit extensible", riff(extensible),
       "uses the extensible format (format tag 0xFFFE); holds 24-bit samples, not 8 or 16; "
       "holds 2 channels, not 1; has a format chunk of 40 bytes",
       false},  // its extension all zeros
      {"float", riff(floating), "holds floating-point samples; holds 32-bit samples", true},
      {"sizes of a pipe", riff(piped), "has the sizes of a stream written to a pipe", true},
      {"a pad byte", riff(padded), "has a RIFF size one more than its data needs (a pad byte)",
       true},
      {"a RIFF size that wraps", riff(wrapped),
       "has the sizes of a stream written to a pipe (RIFF 35, data 4294967295)", true},
      {"cut at 16 bytes",
       {whole.begin(), whole.begin() + 16},
       "ends at byte 16, inside its header",
       false},
      {"cut at 30 bytes",
       {whole.begin(), whole.begin() + 30},
       "ends at byte 30, inside its header",
       false},
      {"cut at 40 bytes",
       {whole.begin(), whole.begin() + 40},
       "ends at byte 40, inside its header",
       false},
      {"cut at 41 bytes",
       {whole.begin(), whole.begin() + 41},
       "ends at byte 41, inside its header",
       true},  // libsndfile opens it
      {"an MP3 named .wav", mp3, "is an MP3 file, not a WAV file", false},
      {"not RIFF", text, "is not a RIFF/WAVE file", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "a.wav", c.file);
    write_bytes(dir / "b.pcm", precious);
    const RunResult r = run_program(ZELK_PATH, {"a.wav", "b.pcm"}, dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    const bool stereo = r.out.find("Channel             :     2") != std::string::npos;
    const std::string message =
        stereo ? "Can't treat multi-channel data\n" : banner + "Unexpected data format\n";
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), message.size())), message)
        << c.name;
    EXPECT_EQ(r.err.find("zelk: a.wav " + std::string(c.cause)), 0u) << c.name << ": " << r.err;
#ifdef ZELK_SNDFILE
    const bool offers_p = c.sound_file;
#else
    const bool offers_p = false;
#endif
    const std::string ending = offers_p ? std::string(". zelk -p reads it: zelk a.wav b.pcm -p\n")
                                        : ". To make a file zelk reads (mono, 16-bit, 15600 Hz): " +
                                              ffmpeg_command("a.wav", "a-wav-15600.wav", 15600) +
                                              "; then: zelk a-wav-15600.wav b.pcm\n";
    ASSERT_GE(r.err.size(), ending.size()) << c.name;
    EXPECT_EQ(r.err.substr(r.err.size() - ending.size()), ending) << c.name;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << c.name;
    EXPECT_EQ(read_bytes(dir / "b.pcm"), precious) << c.name;
  }
  // The command names the file as typed, quoted for a shell where it needs
  // it, at the rate asked for.
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "my sounds"));
  write_bytes(dir / "my sounds/it's.wav", text);
  const RunResult r =
      run_program(ZELK_PATH, {"my sounds/it's.wav", "b.pcm", "-f=15625"}, dir.path());
  EXPECT_NE(r.err.find(ffmpeg_command("'my sounds/it'\\''s.wav'",
                                      "'my sounds/it'\\''s-wav-15625.wav'", 15625) +
                       "; then: zelk 'my sounds/it'\\''s-wav-15625.wav' b.pcm -f=15625\n"),
            std::string::npos)
      << r.err;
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
    ASSERT_TRUE(header_format(c.file, format)) << c.name;
    const std::size_t data = c.file.size() - wav_header_size;
    const std::size_t chunk = chunk_size_for(format, c.dest_rate);
    const int dots = static_cast<int>((data + chunk - 1) / chunk);
    EXPECT_TRUE(
        r.out.size() > progress(dots).size() &&
        r.out.compare(r.out.size() - progress(dots).size(), std::string::npos, progress(dots)) == 0)
        << c.name;
    // The one-code-at-a-time pipeline over the whole data in one piece.
    EXPECT_EQ(read_bytes(dir / "out.pcm"), expected_stream(c.file, c.dest_rate)) << c.name;
  }
}

#ifndef _WIN32
namespace {

// Hands `bytes` to `fd` in pieces of an odd size, smaller than a chunk, so
// that reads on the other side come back short.
void write_in_pieces(int fd, const std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t piece = 777;
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + at, std::min(piece, bytes.size() - at));
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
    if (at % (10 * piece) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

TEST(EndToEnd, ASourceThatComesInPiecesReadsAsTheFile) {
  // 16-bit: 6 whole chunks of 10000 bytes, then 1000 bytes.
  const auto file = wav_file(16, 44100, 30500, Signal(Signal::noisy_sine, 44100));
  TempDir file_dir;
  write_bytes(file_dir / "a.wav", file);
  const RunResult from_file = zelk(file_dir, {"a.wav", "b.pcm"});
  ASSERT_EQ(from_file.status, 0);
  const auto stream = read_bytes(file_dir / "b.pcm");
  const std::string report = from_file.out.substr(0, from_file.out.find("converting"));

  // A pipe: short reads are not the end; the end is.
  {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "a.wav").c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = open((dir / "a.wav").c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      write_in_pieces(fd, file);
      close(fd);
    });
    const RunResult r = zelk(dir, {"a.wav", "b.pcm"});
    // A run that never opened the pipe would leave the writer waiting.
    const int unblock = open((dir / "a.wav").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    close(unblock);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, from_file.out);
    EXPECT_EQ(read_bytes(dir / "b.pcm"), stream);
  }

  // A terminal whose other side closes once everything is read, 1000 bytes
  // short of the data chunk: the read after the bytes fails (EIO). The whole
  // chunks before it are written and counted.
  {
    const std::vector<std::uint8_t> whole_chunks(file.begin(),
                                                 file.begin() + wav_header_size + 60000);
    // Its own side kept open to see what is still to be read.
    RawTerminal pty;
    ASSERT_TRUE(open_raw_terminal(pty));
    const int master = pty.master;
    const int own = pty.own;
    const std::string& terminal = pty.path;
    TempDir dir;
    ASSERT_TRUE(make_symbolic_link(terminal, dir / "a.wav"));
    std::atomic<bool> written{false};
    std::thread writer([&] {
      write_in_pieces(master, whole_chunks);
      // Closed once nothing has waited to be read for 50 ms: the bytes
      // pass through the terminal's own buffers on their way, and the last
      // ones taken are the reader's only once its read returns.
      for (int quiet = 0; quiet < 25;) {
        int unread = 0;
        if (ioctl(own, FIONREAD, &unread) != 0) break;
        quiet = unread > 0 ? 0 : quiet + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      close(master);
      written = true;
    });
    const RunResult r = run_program(ZELK_PATH, {"a.wav", "b.pcm"}, dir.path());
    // A run that stopped reading would leave the writer waiting.
    while (!written) tcflush(own, TCIFLUSH);
    writer.join();
    close(own);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, report + "converting.......Can't read a.wav\n");
    // The system's reason first; the run that failed made no destination.
    EXPECT_EQ(r.err.rfind("zelk: a.wav: Input/output error\n", 0), 0u) << r.err;
    EXPECT_FALSE(exists(dir / "b.pcm"));
  }
}
#endif

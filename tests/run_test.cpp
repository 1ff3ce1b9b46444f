// The two runs in process, over memory: what they say, in what order, and
// when they touch the destination, whatever the steps the shell takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conversion_runs.h"
#include "convert/conversion.h"
#include "convert/decoding.h"
#include "run/options.h"
#include "run/zelk.h"
#include "run/zelk_decode.h"
#include "wav_fixture.h"

namespace {

const std::string zelk_banner = "ZELK  WAV->X68K PCM converter  Test Version\n";
const std::string decode_banner = "ZELK-DECODE  X68K PCM->WAV decoder  Test Version\n";

// What a run said, and what the shell's hook and writer saw.
struct Shell {
  // The functions made by print() and hook() capture `this`, so a Shell must stay where it is and
  // outlive the run that uses them.
  std::string said;
  int emptied = 0;
  std::size_t written_before_emptying = 0;
  VectorWriter dest;
  Print print() {
    return [this](const std::string& text) { said += text; };
  }
  // Notes how much the destination held when it was called, which shows whether the run wrote
  // anything before asking for it to be emptied. With `works` false it reports that the emptying
  // failed.
  std::function<bool()> hook(bool works = true) {
    return [this, works] {
      ++emptied;
      written_before_emptying = dest.bytes().size();
      return works;
    };
  }
};

// Stereo float frames of two tones in memory, as the page hands over what
// the browser decoded.
class FloatFrames final : public FrameSource {
 public:
  FloatFrames(std::uint32_t rate, std::size_t frames) {
    info_.kind = "floats";
    info_.rate = rate;
    info_.channels = 2;
    info_.frames = frames;
    info_.stated_frames = frames;
    info_.samples = FrameSamples::float32;
    for (std::size_t i = 0; i < 2 * frames; ++i) {
      const double t = static_cast<double>(i / 2) / rate;
      // Samples are interleaved: even ones are the 440 Hz channel, odd ones the 2900 Hz channel,
      // both at time i / 2 frames. The peak of 0.7 stays within float full scale.
      samples_.push_back(static_cast<float>(0.7 * std::sin(t * (i % 2 ? 2900.0 : 440.0) * 6.2832)));
    }
  }
  const FrameSourceInfo& info() const override { return info_; }
  // The info promises float32, so the integer reads give nothing; a run that chose one of them
  // would see an empty source and fail the comparisons.
  std::size_t read(std::int16_t*, std::size_t) override { return 0; }
  std::size_t read(std::int32_t*, std::size_t) override { return 0; }
  std::size_t read(float* into, std::size_t count) override {
    const std::size_t got = std::min(count, samples_.size() / 2 - at_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(2 * at_), 2 * got, into);
    at_ += got;
    return got;
  }
  bool failed() const override { return false; }

 private:
  FrameSourceInfo info_;
  std::vector<float> samples_;
  std::size_t at_ = 0;
};

// Keeps the prepared samples it is handed, or refuses them after `room`.
class KeptSamples final : public PreparedSink {
 public:
  explicit KeptSamples(std::size_t room = SIZE_MAX) : room_(room) {}
  bool take(const std::int16_t* samples, std::size_t count) override {
    // Refuses a block whole when it would pass the room, so what was kept before stays complete.
    if (samples_.size() + count > room_) return false;
    samples_.insert(samples_.end(), samples, samples + count);
    return true;
  }
  // As the 16-bit mono WAV file at `rate` Hz that holds them.
  std::vector<std::uint8_t> wav(std::uint32_t rate) const {
    const WavHeader header =
        build_wav_header(rate, static_cast<std::uint32_t>(2 * samples_.size()));
    std::vector<std::uint8_t> file(header.begin(), header.end());
    for (const std::int16_t sample : samples_) {
      // WAV samples are stored low byte first. The cast to unsigned makes the shift well defined
      // in value for negative samples: -2 is 0xfffe and becomes fe, ff.
      file.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) & 0xff));
      file.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
    }
    return file;
  }
  std::size_t size() const { return samples_.size(); }

 private:
  std::size_t room_;
  std::vector<std::int16_t> samples_;
};

// The zeros after the header only stand in for samples; the two channels stated in the header are
// what the run refuses.
std::vector<std::uint8_t> stereo() {
  std::vector<std::uint8_t> file = header_bytes(pcm_fields(16, 44100, 1000, 2));
  file.resize(file.size() + 1000);
  return file;
}

}  // namespace

TEST(ZelkRun, StepsOfAnySizeSayAndWriteWhatOneConversionDoes) {
  const auto file = wav_file(16, 44100, 90000, Signal(Signal::noisy_sine, 44100));
  MemoryReader whole(file.data() + wav_header_size, file.size() - wav_header_size);
  VectorWriter expected;
  int chunks = 0;
  // The format is read through a reader of its own, so `whole` stays at the first sample for the
  // conversion.
  MemoryReader header(file.data(), file.size());
  const SourceFormat format = read_source_header(header).format;
  ASSERT_EQ(convert(format, 15625, EncoderKind::greedy, whole, expected, [&] { ++chunks; }),
            RunOutcome::done);
  // The step size may change only how often step() is called. SIZE_MAX lets one call go as far as
  // it can.
  for (const std::size_t step : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
    Shell shell;
    int told = 0;
    ZelkRun run(shell.print(), [&] { ++told; });
    ASSERT_TRUE(run.take_option("-f=15625"));
    MemoryReader source(file.data(), file.size());
    ASSERT_TRUE(run.begin(source, "a.wav", shell.dest, "a.pcm", shell.hook()));
    // begin() has emptied the destination once, with nothing written yet; hooking in later would
    // wipe converted data.
    EXPECT_EQ(shell.emptied, 1);
    EXPECT_EQ(shell.written_before_emptying, 0u);
    Progress progress = Progress::going;
    while (progress == Progress::going) progress = run.step(step);
    EXPECT_EQ(progress, Progress::done) << step;
    EXPECT_EQ(shell.dest.bytes(), expected.bytes()) << step;
    EXPECT_EQ(told, chunks) << step;
    EXPECT_EQ(shell.said.substr(0, zelk_banner.size()), zelk_banner);
    // The first dot belongs to the word and each chunk adds one, so 3 chunks read
    // "converting....End".
    const std::string end =
        "converting." + std::string(static_cast<std::size_t>(chunks), '.') + "End\n";
    EXPECT_EQ(shell.said.substr(shell.said.size() - end.size()), end) << step;
    EXPECT_EQ(run.refused_source(), nullptr);
  }
}

TEST(ZelkRun, ARefusedRunSaysWhyAndNeverEmptiesTheDestination) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* option;
    bool source_refused;  // for its header, with a cause
    std::string ends;     // what the run says last
  };
  // The first two are refused for the rate and end in the usage text; 2147483648 is one past the
  // highest rate. The last two have a good rate and are refused for their header.
  const Case cases[] = {
      {"rate 0", wav_file(8, 22050, 100, Signal(Signal::sine, 22050)), "-f=0", false,
       "zelk dowk016.wav maido.pcm\n"},
      {"past the highest rate", wav_file(8, 22050, 100, Signal(Signal::sine, 22050)),
       "-f=2147483648", false, "frequency(default:15600)\nExample:\nzelk dowk016.wav maido.pcm\n"},
      {"not a WAV file", std::vector<std::uint8_t>(100, 'x'), "-f=8000", true,
       "Unexpected data format\n"},
      {"stereo", stereo(), "-f=8000", true,
       "Channel             :     2                1\n\nCan't treat multi-channel data\n"},
  };
  for (const auto& c : cases) {
    Shell shell;
    ZelkRun run(shell.print());
    // Even a rate that cannot be used is taken as an option here; the refusal comes from begin().
    ASSERT_TRUE(run.take_option(c.option)) << c.name;
    MemoryReader source(c.file.data(), c.file.size());
    EXPECT_FALSE(run.begin(source, "a.wav", shell.dest, "a.pcm", shell.hook())) << c.name;
    // The hook is where an existing file would lose its content, so a refused run must not reach
    // it.
    EXPECT_EQ(shell.emptied, 0) << c.name;
    EXPECT_TRUE(shell.dest.bytes().empty()) << c.name;
    // Keeps the subtraction in the next check from wrapping when too little was said.
    ASSERT_GE(shell.said.size(), c.ends.size()) << c.name;
    EXPECT_EQ(shell.said.substr(shell.said.size() - c.ends.size()), c.ends) << c.name;
    EXPECT_EQ(run.refused_source() != nullptr, c.source_refused) << c.name;
  }
}

TEST(ZelkRun, AFailedReadOrEmptyingIsSaidWithTheNamesAsGiven) {
  const auto file = wav_file(8, 22050, 100, Signal(Signal::sine, 22050));
  {
    Shell shell;
    ZelkRun run(shell.print());
    // 30 bytes are fewer than the header's 44, so the read fails before there is a format to
    // judge.
    CutReader source(std::vector<std::uint8_t>(file.begin(), file.begin() + 30), true);
    EXPECT_FALSE(run.begin(source, "in put.wav", shell.dest, "out.pcm", shell.hook()));
    // The whole text is compared, so no report may come before the message. A failed read is also
    // not a refused source, which is why no cause is given below.
    EXPECT_EQ(shell.said, zelk_banner + "Can't read in put.wav\n");
    EXPECT_EQ(run.refused_source(), nullptr);
    EXPECT_EQ(shell.emptied, 0);
  }
  {
    Shell shell;
    ZelkRun run(shell.print());
    MemoryReader source(file.data(), file.size());
    // The hook reports failure once the header has been accepted, so the report is already
    // printed. Nothing may be written after that.
    EXPECT_FALSE(run.begin(source, "in.wav", shell.dest, "out put.pcm", shell.hook(false)));
    const std::string end = "\n\nCan't write out put.pcm\n";  // after the report
    ASSERT_GE(shell.said.size(), end.size());
    EXPECT_EQ(shell.said.substr(shell.said.size() - end.size()), end);
    EXPECT_TRUE(shell.dest.bytes().empty());
  }
}

TEST(ZelkDecodeRun, RefusesWhatItCannotDecodeAndDecodesTheRestFromItsStart) {
  const std::vector<std::uint8_t> codes(12001, 0x5a);
  const auto wav = wav_file(8, 22050, 100, Signal(Signal::sine, 22050));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> source;
    // Without a value when the size is unknown, as for a pipe.
    std::optional<std::uint64_t> size;
    std::string said;  // after the banner; empty for a decoded run
  };
  // The size is passed apart from the bytes, so "too large" needs no large source. 1073741814
  // bytes decode to 4294967256 bytes of samples; with the 36 header bytes a WAV's 32-bit size also
  // counts, one source byte more would reach 2^32.
  const Case cases[] = {
      {"a pipe", codes, std::nullopt, "Can't decode a.pcm: not a regular file\n"},
      {"too large", codes, max_decodable_size + 1,
       "Can't decode a.pcm: more than 1073741814 bytes\n"},
      {"a WAV file", wav, wav.size(), "Can't decode a.pcm: a WAV file, not an ADPCM stream\n"},
      {"codes", codes, codes.size(), ""},
      {"fewer codes than one look at the start", {0x17, 0x71, 0x08}, 3, ""},
  };
  for (const auto& c : cases) {
    Shell shell;
    ZelkDecodeRun run(shell.print());
    MemoryReader source(c.source.data(), c.source.size());
    const bool begun = run.begin(source, "a.pcm", c.size, shell.dest, "a.wav", shell.hook());
    EXPECT_EQ(begun, c.said.empty()) << c.name;
    EXPECT_EQ(shell.emptied, begun ? 1 : 0) << c.name;
    if (!begun) {
      EXPECT_EQ(shell.said, decode_banner + c.said) << c.name;
      continue;
    }
    EXPECT_EQ(shell.written_before_emptying, 0u) << c.name;
    // The result of the last step is not looked at; the bytes and the closing "End" below show
    // that the run finished.
    while (run.step(1) == Progress::going) {
    }
    MemoryReader again(c.source.data(), c.source.size());
    VectorWriter expected;
    // A new reader starts at byte 0, so the comparison also shows that the bytes the run looked at
    // to recognise a WAV file were decoded too, even when there are only 3.
    ASSERT_EQ(decode(again, c.source.size(), expected, default_rate), RunOutcome::done);
    EXPECT_EQ(shell.dest.bytes(), expected.bytes()) << c.name;
    // Two samples per byte: 12001 bytes are announced as 24002 samples, 3 bytes as 6.
    EXPECT_EQ(shell.said, decode_banner + "decoding " + std::to_string(2 * c.source.size()) +
                              " samples at 15600 Hz...End\n")
        << c.name;
  }
}

TEST(RateOption, TheRateOfOneOptionOrZeroWhenRefused) {
  struct Case {
    const char* option;
    std::uint32_t rate;
  };
  // No option means the default rate, while 0 stands both for a refused option and for a rate
  // given as 0. Values past 32 bits wrap before the limit applies: 4294967297 is 2^32 + 1 and
  // gives 1, but 2147483648 fits, exceeds max_rate and gives 0.
  const Case cases[] = {
      {"", default_rate},
      {"-f=15625", 15625},
      {"/F:7813", 7813},
      {"-f= -0", 0},
      {"-f=0", 0},
      {"-f", 0},
      {"-x=8000", 0},
      {"-q", 0},
      {"-f=2147483647", max_rate},
      {"-f=2147483648", 0},
      {"-f=4294967297", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(rate_of_option(c.option), c.rate) << c.option;
}

TEST(ZelkRun, APreparedSourceTeesTheSamplesItConverts) {
  // The page's prepared WAV file is made of the samples zelk -p converts, as
  // they are made: that file, converted by zelk, gives the same stream and
  // report. Frame counts on both sides of the reader's blocks of 4096, at
  // rates down and up, with and without -q.
  struct Case {
    std::uint32_t rate;
    std::size_t frames;
    const char* option;
    bool quality;
  };
  const Case cases[] = {{44100, 3 * 4096, "-f=15625", false},
                        {44100, 3 * 4096 + 17, "-f=7813", true},
                        {8000, 2 * 4096 - 1, "-f=15625", false}};
  for (const Case& c : cases) {
    FloatFrames frames(c.rate, c.frames);
    KeptSamples tee;
    Shell prepared;
    ZelkRun run(prepared.print());
    ASSERT_TRUE(run.take_option(c.option));
    if (c.quality) {
      ASSERT_TRUE(run.take_option("-q"));
    }
    // The tee is set before the run begins, so that it receives the samples from the first one on.
    run.tee_prepared(&tee);
    ASSERT_TRUE(run.begin_prepared(&frames, "a.wav", prepared.dest, "a.pcm"));
    Progress progress = Progress::going;
    while (progress == Progress::going) progress = run.step(3);
    ASSERT_EQ(progress, Progress::done) << c.option;
    const std::uint32_t rate = rate_of_option(c.option);
    // Each sample takes 2 bytes, so this checks that the tee got as many samples as the prepared
    // format states, none lost at a block's edge.
    EXPECT_EQ(2 * tee.size(), prepared_format(c.frames, c.rate, rate).data_size) << c.frames;
    const std::vector<std::uint8_t> file = tee.wav(rate);
    Shell plain;
    ZelkRun again(plain.print());
    ASSERT_TRUE(again.take_option(c.option));
    if (c.quality) {
      ASSERT_TRUE(again.take_option("-q"));
    }
    MemoryReader source(file.data(), file.size());
    // The second run gets the same names and options, as the texts of both runs are compared
    // whole.
    ASSERT_TRUE(again.begin(source, "a.wav", plain.dest, "a.pcm"));
    progress = Progress::going;
    while (progress == Progress::going) progress = again.step(SIZE_MAX);
    ASSERT_EQ(progress, Progress::done);
    EXPECT_EQ(plain.dest.bytes(), prepared.dest.bytes()) << c.frames;
    EXPECT_EQ(plain.said, prepared.said) << c.frames;
  }
  // A tee that cannot keep them fails the run, as a failed read.
  FloatFrames frames(44100, 20000);
  // 20000 frames at 44100 Hz make about 7086 samples at 15625 Hz, so the sink refuses long before
  // the end.
  KeptSamples full(1000);
  Shell shell;
  ZelkRun run(shell.print());
  ASSERT_TRUE(run.take_option("-f=15625"));
  run.tee_prepared(&full);
  // Beginning still succeeds; the refusal shows up only in a later step.
  ASSERT_TRUE(run.begin_prepared(&frames, "a.wav", shell.dest, "a.pcm"));
  Progress progress = Progress::going;
  while (progress == Progress::going) progress = run.step(1);
  EXPECT_EQ(progress, Progress::failed);
  // Searched for anywhere in the text, since the report and progress dots may come before it.
  EXPECT_NE(shell.said.find("Can't read a.wav"), std::string::npos) << shell.said;
}

// zelk -p on the built program: sound files of many forms, prepared
// band-limited, convert exactly as zelk converts the 16-bit mono WAV file at
// the destination rate that holds the prepared samples; and what it says of
// files it cannot read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "convert/prepare.h"
#include "wav_fixture.h"

#ifdef ZELK_SNDFILE
#include <sndfile.h>
#endif

namespace {

// Compared as part of the whole standard output, so a change of one character in the program's
// greeting fails the tests of refused files.
const std::string banner = "ZELK  WAV->X68K PCM converter  Test Version\n";
// Put in the destination before a run. A refused run must leave these eight bytes as they are, and
// a run that converts must replace them entirely.
const std::vector<std::uint8_t> precious = {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};

#ifdef ZELK_SNDFILE

// A source's frames as the decoder gives them: integers on the 32-bit scale,
// or floats.
struct Frames {
  // One rather than zero, so that count() on a default Frames divides by one and gives 0.
  unsigned channels = 1;
  std::uint32_t rate = 0;
  bool floating = false;
  // Only the vector that `floating` selects is filled. Either one holds its values interleaved,
  // `channels` of them to a frame.
  std::vector<std::int32_t> integers;
  std::vector<float> floats;
  std::size_t count() const { return (floating ? floats.size() : integers.size()) / channels; }
};

// Two tones, another in each channel, so that the mix and the resampler
// both show: 16-bit values, or floats of any value with `fine`.
Frames tones(unsigned channels, std::uint32_t rate, std::size_t count, bool floating, int bits) {
  Frames f;
  f.channels = channels;
  f.rate = rate;
  f.floating = floating;
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < count; ++i) {
    for (unsigned c = 0; c < channels; ++c) {
      const double t = static_cast<double>(i) / rate;
      // The first tone is at 300 Hz in channel 0, 3200 Hz in channel 1 and 6100 Hz in channel 2.
      // The amplitudes add up to 0.9 at most, so nothing clips at any width. The 6100 Hz tone lies
      // above half of the lower destination rates, 3906 Hz for 7813, which gives the band limit
      // something to remove.
      const double v = 0.6 * std::sin(2 * pi * (300.0 + 2900.0 * c) * t) +
                       0.3 * std::sin(2 * pi * 6100.0 * t + c);
      if (floating) {
        f.floats.push_back(static_cast<float>(v));
      } else {
        // On the 32-bit scale, with the bits below the file's width zero.
        const double top = std::ldexp(1.0, bits - 1) - 1;
        // For 16 bits `top` is 32767, so a value of 0.5 becomes 16384 here and 16384 * 65536 =
        // 1073741824 on the 32-bit scale.
        const auto s = static_cast<std::int64_t>(std::lround(v * top));
        // A product and not a shift of `s`, since `s` may be negative. It is formed in 64 bits and
        // fits 32 again, because the peak is 0.9 of full scale.
        f.integers.push_back(static_cast<std::int32_t>(s * (std::int64_t{1} << (32 - bits))));
      }
    }
  }
  return f;
}

// The frames as a WAV file of `bits` (8, 16, 24, 32 integer, or 32 float).
std::vector<std::uint8_t> wav_of(const Frames& f, int bits) {
  const auto frame_bytes = static_cast<std::uint16_t>(f.channels * (bits / 8));
  const auto data = static_cast<std::uint32_t>(f.count() * frame_bytes);
  WavFields fields = pcm_fields(static_cast<std::uint16_t>(bits), f.rate, data,
                                static_cast<std::uint16_t>(f.channels));
  // Tag 3 marks IEEE float samples in a WAV file. Without it a reader would take the same 32-bit
  // words for integers.
  if (f.floating) fields.format_tag = 3;
  std::vector<std::uint8_t> out = header_bytes(fields);
  const std::size_t values = f.count() * f.channels;
  for (std::size_t i = 0; i < values; ++i) {
    if (f.floating) {
      std::uint32_t word = 0;
      // The float's bits are copied as they are, so the file holds exactly the values that
      // Preparation is given in prepared_wav.
      std::memcpy(&word, &f.floats[i], 4);
      put_le(out, word, 4);
    } else if (bits == 8) {
      // 8-bit WAV samples are unsigned with silence at 128: the top byte, -128 to 127, moves to 0
      // to 255.
      out.push_back(static_cast<std::uint8_t>((f.integers[i] >> 24) + 128));
    } else {
      // The value becomes unsigned before the shift, so no sign bits come in from above: -1 at 16
      // bits is held as 0xFFFF0000 and written as 0xFFFF. The bits shifted out are zero when the
      // frames were made with the same `bits`.
      put_le(out, static_cast<std::uint32_t>(f.integers[i]) >> (32 - bits), bits / 8);
    }
  }
  return out;
}

// Keeps all that a Preparation puts out, in order. It accepts every block, so a false from push or
// finish in prepared_wav can't come from a sink that refused.
class Collect final : public PreparedSink {
 public:
  bool take(const std::int16_t* samples, std::size_t count) override {
    all.insert(all.end(), samples, samples + count);
    return true;
  }
  std::vector<std::int16_t> all;
};

// The canonical mono 16-bit WAV file at `dest_rate` that the frames prepare to.
std::vector<std::uint8_t> prepared_wav(const Frames& f, std::uint32_t dest_rate) {
  Collect sink;
  // The expected samples come from Preparation itself, so these tests hold the program to that
  // class and not to fixed numbers. The sink is declared first and so outlives the object that
  // writes to it.
  Preparation preparation(f.rate, dest_rate, f.channels, sink);
  // In blocks of an odd size, unlike the program's.
  const std::size_t block = 1000;
  // `at`, `block` and `n` count frames, hence the factor of `channels` on the pointers below. The
  // last block may be short: 2500 frames would go in as 1000, 1000 and 500.
  for (std::size_t at = 0; at < f.count(); at += block) {
    const std::size_t n = std::min(block, f.count() - at);
    const bool pushed = f.floating ? preparation.push(f.floats.data() + at * f.channels, n)
                                   : preparation.push(f.integers.data() + at * f.channels, n);
    EXPECT_TRUE(pushed);
  }
  // Must come before the header is built, since the data size in it is taken from what the sink
  // holds by then, two bytes a sample.
  EXPECT_TRUE(preparation.finish());
  std::vector<std::uint8_t> out =
      header_bytes(pcm_fields(16, dest_rate, static_cast<std::uint32_t>(2 * sink.all.size())));
  for (const std::int16_t s : sink.all) put_le(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

// Minutes, seconds and hundredths, cut off and not rounded: 100000 frames at 44100 Hz are 2
// seconds and 11800 frames, 1180000 / 44100 = 26.75, so "0:02.26". The rate must not be zero.
std::string length_of(std::size_t frames, std::uint32_t rate) {
  const std::size_t seconds = frames / rate;
  const std::size_t hundredths = frames % rate * 100 / rate;
  char text[80];
  std::snprintf(text, sizeof text, "%zu:%02zu.%02zu", seconds / 60, seconds % 60, hundredths);
  return text;
}

// The whole line that -p prints on standard error, with its line end. The channels, rate and count
// are the source's, before the mix and the resampling.
std::string prepared_line(const std::string& name, const std::string& kind, const Frames& f,
                          std::uint32_t dest_rate) {
  return "zelk: " + name + ": " + kind + ", " + std::to_string(f.rate) + " Hz, " +
         std::to_string(f.channels) + (f.channels == 1 ? " channel, " : " channels, ") +
         length_of(f.count(), f.rate) + " (" + std::to_string(f.count()) +
         " frames); prepared to mono, 16-bit, " + std::to_string(dest_rate) + " Hz, band-limited\n";
}

// zelk -p on `source` against zelk on the prepared WAV file: the same
// destination, the same standard output, and the one line on standard error.
void expect_as_prepared(const std::string& name, const std::vector<std::uint8_t>& source,
                        const Frames& frames, const std::string& kind, std::uint32_t dest_rate,
                        const std::vector<std::string>& options = {"-p"}) {
  TempDir dir;
  write_bytes(dir / name, source);
  write_bytes(dir / "prepared.wav", prepared_wav(frames, dest_rate));
  // The destination exists already here, while w.pcm does not, so the comparison at the end also
  // shows that nothing of the old contents stays.
  write_bytes(dir / "p.pcm", precious);
  const std::string rate = "-f=" + std::to_string(dest_rate);
  std::vector<std::string> args = {name, "p.pcm", rate};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult p = run_program(ZELK_PATH, args, dir.path());
  // The same options but -p.
  std::vector<std::string> plain = {"prepared.wav", "w.pcm", rate};
  for (const std::string& option : options) {
    // Drops -p in each of its spellings by looking at the second character alone, and keeps the
    // rest: {"-q", "/P"} leaves {"-q"}. The length is tested first, so option[1] is read only
    // where it exists.
    if (option.size() != 2 || (option[1] != 'p' && option[1] != 'P')) plain.push_back(option);
  }
  const RunResult wav = run_program(ZELK_PATH, plain, dir.path());
  // Without a good reference run the comparisons below mean nothing, so this one ends the helper.
  // It returns from the helper only; the calling test goes on with its next case.
  ASSERT_EQ(wav.status, 0) << name;
  EXPECT_EQ(wav.err, "") << name;
  EXPECT_EQ(p.status, 0) << name;
  // The two runs have different file names, so this also requires that the report of a successful
  // run names neither file and describes the prepared samples, not the source.
  EXPECT_EQ(p.out, wav.out) << name;
  EXPECT_EQ(p.err, prepared_line(name, kind, frames, dest_rate)) << name;
  EXPECT_EQ(read_bytes(dir / "p.pcm"), read_bytes(dir / "w.pcm")) << name;
}

// The frames written by libsndfile in `format`; empty when this libsndfile
// does not write it.
std::vector<std::uint8_t> written_by_libsndfile(const Frames& f, int format, const TempDir& dir) {
  // Each call with the same directory writes over this one file, which is why the contents are
  // returned and not the path.
  const std::string path = dir / "written";
  SF_INFO info{};
  info.samplerate = static_cast<int>(f.rate);
  info.channels = static_cast<int>(f.channels);
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return {};
  const auto count = static_cast<sf_count_t>(f.count());
  // The `writef` calls count frames, not single values. libsndfile takes integers on the full
  // 32-bit scale and keeps the top bits for a narrower format, so frames made at the file's own
  // width lose nothing in a lossless one.
  const sf_count_t written = f.floating ? sf_writef_float(file, f.floats.data(), count)
                                        : sf_writef_int(file, f.integers.data(), count);
  // Closing completes the file on disk, so it has to come before the file is read back.
  sf_close(file);
  return written == count ? read_bytes(path) : std::vector<std::uint8_t>{};
}

// A lossy file's frames as libsndfile decodes them, as floats, as zelk -p reads them.
Frames decoded_by_libsndfile(const std::string& path) {
  Frames f;
  // Zeroed because libsndfile expects the format field to be 0 when it opens a file for reading
  // and finds the form out for itself.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return f;
  f.channels = static_cast<unsigned>(info.channels);
  f.rate = static_cast<std::uint32_t>(info.samplerate);
  f.floating = true;
  std::vector<float> block(std::size_t{4096} * f.channels);
  sf_count_t got = 0;
  // Reads until nothing more comes instead of relying on the frame count the file states. `got` is
  // in frames, so the values to keep are `got * channels`.
  while ((got = sf_readf_float(file, block.data(), 4096)) > 0) {
    f.floats.insert(f.floats.end(), block.begin(), block.begin() + got * f.channels);
  }
  sf_close(file);
  return f;
}

TEST(PrepareOption, EveryFormConvertsAsItsPreparedWav) {
  struct Case {
    const char* name;
    Frames frames;
    int bits;  // of the WAV file written here
    const char* kind;
    std::uint32_t dest_rate;
  };
  // In each integer row the width given to tones() equals `bits`, so the file holds the very
  // frames that the expected result is prepared from. With float frames tones() ignores the width.
  const std::vector<Case> cases = {
      {"u8.wav", tones(1, 22050, 30000, false, 8), 8, "WAV, 8-bit", 15600},
      {"s8.wav", tones(2, 11025, 20000, false, 8), 8, "WAV, 8-bit", 15625},
      {"m16.wav", tones(1, 44100, 60000, false, 16), 16, "WAV, 16-bit", 7813},
      {"s16.wav", tones(2, 48000, 70000, false, 16), 16, "WAV, 16-bit", 15600},
      // Equal rates: the mix and the rounding alone.
      {"eq.wav", tones(2, 15600, 40000, false, 16), 16, "WAV, 16-bit", 15600},
      {"up.wav", tones(1, 8000, 20000, false, 16), 16, "WAV, 16-bit", 15625},
      {"s24.wav", tones(2, 96000, 100000, false, 24), 24, "WAV, 24-bit", 15625},
      {"s32.wav", tones(3, 32000, 40000, false, 32), 32, "WAV, 32-bit", 10400},
      {"f32.wav", tones(2, 44100, 50000, true, 32), 32, "WAV, 32-bit float", 15600},
      // 16-bit frames of more than two channels, mixed by the general mean.
      {"c3.wav", tones(3, 22050, 30000, false, 16), 16, "WAV, 16-bit", 15625},
  };
  for (const auto& c : cases) {
    expect_as_prepared(c.name, wav_of(c.frames, c.bits), c.frames, c.kind, c.dest_rate);
  }
  // libsndfile's own FLAC, lossless: the same frames.
  const Frames stereo = tones(2, 44100, 50000, false, 16);
  const Frames deep = tones(1, 48000, 50000, false, 24);
  TempDir dir;
  expect_as_prepared("a.flac",
                     written_by_libsndfile(stereo, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, dir), stereo,
                     "FLAC, 16-bit", 15625);
  expect_as_prepared("b.flac", written_by_libsndfile(deep, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, dir),
                     deep, "FLAC, 24-bit", 7813);
  // Forms that decode to 16 bits: the frames libsndfile decodes.
  const struct {
    const char* name;
    int format;
    const char* kind;
  } decoded[] = {
      {"u.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, "WAV, mu-law"},
      {"a.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, "WAV, A-law"},
      {"i.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, "WAV, IMA ADPCM"},
      {"m.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, "WAV, MS ADPCM"},
  };
  for (const auto& d : decoded) {
    const std::vector<std::uint8_t> file = written_by_libsndfile(stereo, d.format, dir);
    // An empty file would mean that this libsndfile lacks the format; the test stops here and does
    // not compare nothing with nothing.
    ASSERT_FALSE(file.empty()) << d.name;
    write_bytes(dir / d.name, file);
    // The reference is what the file decodes to, not `stereo`, because these forms change the
    // samples and may change the number of frames, which the expected line states too.
    expect_as_prepared(d.name, file, decoded_by_libsndfile(dir / d.name), d.kind, 15600);
  }
  // -q chooses other codes of the same prepared samples; every spelling of -p.
  for (const char* spelling : {"-p", "-P", "/p", "/P"}) {
    expect_as_prepared("q.wav", wav_of(stereo, 16), stereo, "WAV, 16-bit", 7813, {"-q", spelling});
  }
}

TEST(PrepareOption, LossyFilesConvertAsTheirDecodedFrames) {
  struct Case {
    const char* name;
    int format;
    const char* kind;
  };
  const Case cases[] = {
      {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis"},
      {"a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, "Ogg Opus"},
      {"a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "MP3"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // 48000 Hz is a rate that Opus supports, which 44100 Hz is not, so one source serves all three
    // formats.
    const Frames source = tones(2, 48000, 48000, true, 32);
    const std::vector<std::uint8_t> file = written_by_libsndfile(source, c.format, dir);
    if (file.empty()) {
      // A missing encoder fails the test, yet the loop goes on, so the other formats are still
      // checked.
      ADD_FAILURE() << "this libsndfile does not write " << c.name;
      continue;
    }
    write_bytes(dir / c.name, file);
    expect_as_prepared(c.name, file, decoded_by_libsndfile(dir / c.name), c.kind, 15600);
  }
}

TEST(PrepareOption, FilesItCannotReadOrThatFailPartway) {
  const std::string refused = banner + "Unexpected data format\n";
  // The start of an MP4 file: a box size of 32, the type "ftyp" and the brand "M4A ". The zeros
  // added below make it long enough not to be refused as too short.
  std::vector<std::uint8_t> m4a = {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' '};
  m4a.resize(400, 0);
  TempDir flac_dir;
  const Frames long_tones = tones(2, 44100, 300000, false, 16);
  const std::vector<std::uint8_t> flac =
      written_by_libsndfile(long_tones, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, flac_dir);
  ASSERT_FALSE(flac.empty());
  // A stretch of the middle scrambled: frames that fail their checksums.
  std::vector<std::uint8_t> corrupt = flac;
  // The damage starts a third of the way in, so the header stays whole: the program recognises the
  // file and prints its prepared line before reading fails.
  for (std::size_t i = flac.size() / 3; i < flac.size() / 3 + 3000; ++i) {
    // This changes every byte: b * 7 + 13 equals b modulo 256 only if 6b + 13 is a multiple of
    // 256, and that sum is odd. For example 0 becomes 13 and 255 becomes 6.
    corrupt[i] = static_cast<std::uint8_t>(corrupt[i] * 7 + 13);
  }
  // The part that the suggested commands share. The runs below give no -f, so the rate in it is
  // the program's default, 15600 Hz. The suggested file name is the source's with its dot made a
  // dash and the rate added.
  const std::string ffmpeg = " -ac 1 -ar 15600 -c:a pcm_s16le -fflags +bitexact -map_metadata -1 ";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string out_end;  // standard output ends so
    std::string err;
  };
  const std::vector<Case> cases = {
      {"empty.wav",
       {},
       refused,
       "zelk: empty.wav is too short for a sound file (0 bytes). To make a file zelk reads "
       "(mono, 16-bit, 15600 Hz): ffmpeg -i empty.wav" +
           ffmpeg + "empty-wav-15600.wav; then: zelk empty-wav-15600.wav b.pcm\n"},
      {"notes.txt", std::vector<std::uint8_t>(100, 'x'), refused,
       "zelk: notes.txt is in no form zelk -p reads. To make a file zelk reads (mono, 16-bit, "
       "15600 Hz): ffmpeg -i notes.txt" +
           ffmpeg + "notes-txt-15600.wav; then: zelk notes-txt-15600.wav b.pcm\n"},
      {"song.m4a", m4a, refused,
       "zelk: song.m4a is an MP4 or M4A file, which zelk -p does not read. To make a file zelk "
       "reads (mono, 16-bit, 15600 Hz): ffmpeg -i song.m4a" +
           ffmpeg + "song-m4a-15600.wav; then: zelk song-m4a-15600.wav b.pcm\n"},
      {"bad.flac", corrupt, "Can't read bad.flac\n",
       "zelk: bad.flac: FLAC, 16-bit, 44100 Hz, 2 channels, 0:06.80 (300000 frames); prepared "
       "to mono, 16-bit, 15600 Hz, band-limited\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / c.name, c.file);
    write_bytes(dir / "b.pcm", precious);
    const RunResult r = run_program(ZELK_PATH, {c.name, "b.pcm", "-p"}, dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    // Guards the substr below: with a shorter output the unsigned difference would wrap round and
    // substr would throw.
    ASSERT_GE(r.out.size(), c.out_end.size()) << c.name;
    EXPECT_EQ(r.out.substr(r.out.size() - c.out_end.size()), c.out_end) << c.name << r.out;
    EXPECT_EQ(r.err, c.err) << c.name;
    // A refusal is the whole output and leaves the destination alone. The damaged FLAC file fails
    // after its conversion has begun, so for it only the end of the output is checked, and the
    // destination is not.
    if (c.out_end == refused) {
      EXPECT_EQ(r.out, refused) << c.name;
      EXPECT_EQ(read_bytes(dir / "b.pcm"), precious) << c.name;
    }
  }
}

TEST(PrepareOption, AFileCutShortConvertsWhatItHoldsAndSaysSo) {
  TempDir dir;
  const Frames whole = tones(2, 44100, 100000, false, 16);
  const std::vector<std::uint8_t> wav = wav_of(whole, 16);
  const std::vector<std::uint8_t> flac =
      written_by_libsndfile(whole, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, dir);
  ASSERT_FALSE(flac.empty());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  // The WAV file keeps its 44-byte header, which still states 100000 frames, and 40000 frames of 4
  // bytes. How many frames half of the FLAC file's bytes hold is not known here, so the loop
  // checks the message only around that number.
  const Case cases[] = {
      {"cut.wav", std::vector<std::uint8_t>(wav.begin(), wav.begin() + 44 + 4 * 40000)},
      {"cut.flac", std::vector<std::uint8_t>(flac.begin(), flac.begin() + flac.size() / 2)},
  };
  for (const auto& c : cases) {
    write_bytes(dir / c.name, c.file);
    const RunResult r = run_program(ZELK_PATH, {c.name, "out.pcm", "-p"}, dir.path());
    EXPECT_EQ(r.status, 0) << c.name << r.out;
    EXPECT_NE(r.out.find("End\n"), std::string::npos) << c.name;
    // The line after the prepared one says how much was there.
    const std::size_t second = r.err.find('\n') + 1;
    const std::string tail = r.err.substr(second);
    EXPECT_EQ(tail.find("zelk: " + std::string(c.name) + " ends early: it holds "), 0u) << r.err;
    EXPECT_NE(tail.find(" of the 100000 frames it states ("), std::string::npos) << r.err;
    EXPECT_NE(tail.find(" of 0:02.26), and what it holds was converted\n"), std::string::npos)
        << r.err;
  }
  // The WAV file's frames are those it holds, exactly, and its report
  // describes them: libsndfile counts only those.
  Frames held = whole;
  // 40000 frames of two channels, the same number that cut.wav was cut to above. The two must
  // change together.
  held.integers.resize(std::size_t{40000} * 2);
  write_bytes(dir / "held.wav", prepared_wav(held, 15600));
  const RunResult plain = run_program(ZELK_PATH, {"held.wav", "held.pcm"}, dir.path());
  // Uses the cut.wav that the loop left in `dir`, so it has to run after the loop. Neither run
  // gives -f, and held.wav was prepared for the default of 15600 Hz to match.
  const RunResult cut = run_program(ZELK_PATH, {"cut.wav", "cut.pcm", "-p"}, dir.path());
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(cut.out, plain.out);
  EXPECT_EQ(read_bytes(dir / "cut.pcm"), read_bytes(dir / "held.pcm"));
}

TEST(PrepareOption, QAndPDoNotCountTowardsTheFourArguments) {
  const Frames frames = tones(2, 44100, 20000, false, 16);
  const std::vector<std::uint8_t> wav = wav_of(frames, 16);
  // The second row has exactly four arguments besides -p and -q, and its later -f must win, since
  // the reference is made at 7813 Hz. The third repeats both switches and has seven arguments in
  // all.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"song.wav", "song.pcm", "-f=7813", "-q", "-p"},
           {"-p", "-q", "-f=1", "song.wav", "-f=7813", "song.pcm"},
           {"song.wav", "-p", "song.pcm", "-p", "-f=7813", "-q", "-q"},
       }) {
    TempDir dir;
    write_bytes(dir / "song.wav", wav);
    write_bytes(dir / "prepared.wav", prepared_wav(frames, 7813));
    const RunResult p = run_program(ZELK_PATH, args, dir.path());
    EXPECT_EQ(p.status, 0) << p.out;
    ASSERT_EQ(run_program(ZELK_PATH, {"prepared.wav", "w.pcm", "-f=7813", "-q"}, dir.path()).status,
              0);
    EXPECT_EQ(read_bytes(dir / "song.pcm"), read_bytes(dir / "w.pcm")) << args[0];
  }
}

TEST(PrepareOption, TheRefusalHintOffersItForWhatItReads) {
  // A stereo file, which zelk refuses without -p, and one with a LIST chunk
  // before its data, as FFmpeg writes.
  const Frames frames = tones(2, 44100, 20000, false, 16);
  std::vector<std::uint8_t> listed = wav_of(frames, 16);
  const std::vector<std::uint8_t> list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
  // Offset 36 is the end of the 12-byte RIFF header and the 24-byte format chunk, where the data
  // chunk begins. The list is a complete chunk: its name, a size of 4 and four bytes.
  listed.insert(listed.begin() + 36, list.begin(), list.end());
  // The RIFF size covers all but the first 8 bytes, so it is set again after the insertion: 80000
  // + 44 + 12 - 8 = 80048, written low byte first as B0 38 01 00.
  const std::uint32_t riff = static_cast<std::uint32_t>(listed.size() - 8);
  for (int i = 0; i < 4; ++i) listed[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  for (const auto& [name, file] :
       {std::pair<std::string, std::vector<std::uint8_t>>{"two.wav", wav_of(frames, 16)},
        {"my list.wav", listed}}) {
    TempDir dir;
    write_bytes(dir / name, file);
    const RunResult r = run_program(ZELK_PATH, {name, "b.pcm", "-f=7813", "-q"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The offer repeats the arguments as they were given and adds -p. A name with a space must
    // come out quoted, so that the line can be pasted into a shell, and a plain name must not.
    const std::string offer = ". zelk -p reads it: zelk " +
                              (name == "two.wav" ? name : "'" + name + "'") +
                              " b.pcm -f=7813 -q -p\n";
    ASSERT_GE(r.err.size(), offer.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - offer.size()), offer) << r.err;
    // Runs the command just offered, so the hint can't promise a file that -p then refuses.
    const RunResult p = run_program(ZELK_PATH, {name, "b.pcm", "-f=7813", "-q", "-p"}, dir.path());
    EXPECT_EQ(p.status, 0) << name << p.out;
  }
}

#else

TEST(PrepareOption, ABuildWithoutLibsndfileSaysItReadsOnlyWav) {
  TempDir dir;
  // A mono 16-bit file, which needs no decoder beyond the program's own: -p is refused for the
  // build's sake, not for the file's.
  write_bytes(dir / "a.wav", wav_file(16, 22050, 1000, Signal(Signal::sine, 22050)));
  write_bytes(dir / "b.pcm", precious);
  const RunResult r = run_program(ZELK_PATH, {"a.wav", "b.pcm", "-p"}, dir.path());
  EXPECT_EQ(r.status, 1);
  // The banner alone, without the "Unexpected data format" line that refused files get in a build
  // with libsndfile.
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.err, "zelk: this build reads only WAV files: -p needs libsndfile\n");
  EXPECT_EQ(read_bytes(dir / "b.pcm"), precious);
}

#endif

}  // namespace

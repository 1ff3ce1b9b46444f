// The public header against the stages it wraps: every entry point gives the
// bytes, the outcome and the progress of the pipeline underneath, and its
// names live beside the stages' without a clash.
#include <gtest/gtest.h>
#include <zelk/core.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "convert/conversion.h"
#include "convert/decoding.h"
#include "encode/greedy_reference.h"
#include "format/adpcm.h"
#include "format/wav_header.h"
#include "source_format.h"
#include "wav_fixture.h"

namespace {

// A source in memory that ends, or fails (`fails`), after `limit` bytes, and
// a destination that takes `room` bytes, for either interface: the public
// one and the stages' have the same calls.
template <class Reader>
class CutSource final : public Reader {
 public:
  // Keeps a reference to `bytes`, so the caller's vector must outlive the source. Clamping the
  // limit to the vector's size lets SIZE_MAX stand for all of it and keeps read() from running
  // past its end.
  CutSource(const std::vector<std::uint8_t>& bytes, std::size_t limit, bool fails)
      : bytes_(bytes), limit_(std::min(limit, bytes.size())), fails_(fails) {}
  std::size_t read(std::uint8_t* into, std::size_t size) override {
    const std::size_t n = std::min(size, limit_ - at_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into);
    at_ += n;
    // A failing source shows its failure only on a read it cannot fill: with a limit of 10, a read
    // of 10 succeeds with failed() still false, and the next read gives 0 bytes and sets it. A
    // source that merely ends gives the same counts and never sets it.
    failed_ = fails_ && n < size;
    return n;
  }
  bool failed() const override { return failed_; }
  std::size_t read_so_far() const { return at_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t limit_;
  std::size_t at_ = 0;
  bool fails_;
  bool failed_ = false;
};

template <class Writer>
class RoomDest final : public Writer {
 public:
  explicit RoomDest(std::size_t room = SIZE_MAX) : room_(room) {}
  bool write(const std::uint8_t* bytes, std::size_t size) override {
    // A write is taken whole or not at all. What is held never exceeds the room, so the
    // subtraction cannot wrap: with room for 10 and 8 held, 3 bytes are refused and the 8 stay as
    // they are.
    if (size > room_ - bytes_.size()) return false;
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    return true;
  }
  bool flush() override {
    ++flushes_;
    return true;
  }
  std::vector<std::uint8_t> bytes_;
  int flushes_ = 0;

 private:
  std::size_t room_;
};

::EncoderKind stage_kind(zelk::EncoderKind kind) {
  // Both namespaces have an EncoderKind, so the global one is spelt with `::`. Anything but search
  // becomes greedy; a further kind would need a case of its own here, or it would be compared with
  // the wrong stage run.
  return kind == zelk::EncoderKind::search ? ::EncoderKind::search : ::EncoderKind::greedy;
}

// `file` must hold at least a whole header, or the range would begin past its end.
std::vector<std::uint8_t> data_of(const std::vector<std::uint8_t>& file) {
  return {file.begin() + static_cast<std::ptrdiff_t>(wav_header_size), file.end()};
}

}  // namespace

TEST(PublicApi, CheckHeaderReadsAndJudgesAsTheStagesDo) {
  // Starts from a valid 16-bit mono header and applies one change, so that a refusal can be put
  // down to that change alone.
  const auto fields_with = [](auto change) {
    WavFields f = pcm_fields(16, 22050, 1000);
    change(f);
    return header_bytes(f);
  };
  struct Case {
    std::string name;
    std::vector<std::uint8_t> header;
    std::size_t size;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"16-bit mono", header_bytes(pcm_fields(16, 22050, 1000)), 44, true},
      {"8-bit mono", header_bytes(pcm_fields(8, 7813, 7)), 44, true},
      {"a frame wider than its sample", fields_with([](WavFields& f) {
         // The byte rate follows the wider frame, 4 * 22050 = 88200, so the header stays
         // consistent and only the frame's width is unusual.
         f.block_align = 4;
         f.byte_rate = 4 * f.rate;
       }),
       44, true},
      {"stereo", header_bytes(pcm_fields(16, 22050, 1000, 2)), 44, false},
      {"24-bit", fields_with([](WavFields& f) { f.bits = 24; }), 44, false},
      {"0 Hz", fields_with([](WavFields& f) { f.rate = f.byte_rate = 0; }), 44, false},
      {"not PCM", fields_with([](WavFields& f) { f.format_tag = 3; }), 44, false},
      {"text", std::vector<std::uint8_t>(44, 'x'), 44, false},
      // Missing bytes read as zero: a header cut inside its data size still
      // states an empty file, one cut before its format does not.
      {"cut at 40, empty", header_bytes(pcm_fields(8, 8000, 0)), 40, true},
      {"cut at 40, 1000 bytes", header_bytes(pcm_fields(8, 8000, 1000)), 40, false},
      {"cut at 20", header_bytes(pcm_fields(8, 8000, 0)), 20, false},
      {"empty", {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stages take a full-length header, so the cut is imitated by copying c.size bytes over
    // zeros. No case may state a size above its vector's length or the header's.
    std::uint8_t padded[wav_header_size] = {};
    std::copy_n(c.header.begin(), c.size, padded);
    SourceFormat stage;
    const bool readable =
        header_format(std::vector<std::uint8_t>(padded, padded + wav_header_size), stage);
    // The pointer leads to the uncut bytes and only c.size tells of the cut. In the case cut at
    // 40, the data size of 1000 still lies in memory behind the 40 bytes, so looking past the
    // given size would show as a different result.
    const zelk::SourceFormat format = zelk::check_header(c.header.data(), c.size);
    EXPECT_EQ(format.accepted, c.accepted);
    // Being mono is a condition on top of being readable. Checking against the table first and the
    // stages second catches a mistake the two implementations might share.
    EXPECT_EQ(format.accepted, readable && stage.channels == 1);
    // The fields are compared for refused headers too, so check_header has to report what it read
    // even when it does not accept it.
    EXPECT_EQ(format.channels, stage.channels);
    EXPECT_EQ(format.rate, stage.source_rate);
    EXPECT_EQ(format.bits, stage.bits);
    EXPECT_EQ(format.block_align, stage.block_align);
    EXPECT_EQ(format.data_size, stage.data_size);
  }
}

TEST(PublicApi, AWavFileInMemoryGivesTheProgramsStreamOrIsRefused) {
  const auto file = wav_file(16, 22050, 30001, Signal(Signal::noisy_sine, 22050));
  const std::vector<std::uint8_t> data = data_of(file);
  SourceFormat format;
  ASSERT_TRUE(header_format(file, format));
  for (const zelk::EncoderKind kind : {zelk::EncoderKind::greedy, zelk::EncoderKind::search}) {
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(zelk::convert_wav(file.data(), file.size(), 15625, kind, out));
    // The stages take the samples alone, with the format already parsed, while convert_wav takes
    // the file with its header. Source and destination are new for each kind because both keep
    // their position.
    CutSource<ByteReader> source(data, SIZE_MAX, false);
    RoomDest<ByteWriter> dest;
    ASSERT_EQ(convert(format, 15625, stage_kind(kind), source, dest), RunOutcome::done);
    EXPECT_EQ(out, dest.bytes_);
  }
  // Refused as zelk refuses them, `out` untouched: stereo, a bad header, 0 Hz.
  const std::vector<std::uint8_t> kept = {1, 2, 3};
  const auto stereo = header_bytes(pcm_fields(16, 22050, 0, 2));
  // Longer than a header's 44 bytes, so it is the content that gets it refused and not its length.
  const std::vector<std::uint8_t> text(60, 'x');
  for (const auto& [bytes, rate] :
       {std::pair{stereo, 15625u}, std::pair{text, 15625u}, std::pair{file, 0u}}) {
    std::vector<std::uint8_t> out = kept;
    EXPECT_FALSE(
        zelk::convert_wav(bytes.data(), bytes.size(), rate, zelk::EncoderKind::greedy, out));
    EXPECT_EQ(out, kept);
  }
}

TEST(PublicApi, SamplesInMemoryGiveTheEncodersPackedCodes) {
  std::mt19937_64 random(7);
  std::vector<zelk::Sample> samples(50001);
  for (zelk::Sample& x : samples) x = static_cast<zelk::Sample>(random() % 4096);
  // The reference, one code at a time, packed low nibble first; the last
  // unpaired code dropped.
  AdpcmState state;
  std::vector<std::uint8_t> expected;
  // Testing i + 1 drops the unpaired code: with 50001 samples the last pair starts at 49998, and
  // 25000 bytes result.
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    const std::uint8_t low = encode_sample(state, samples[i]);
    // The low code is made in a statement of its own because each call moves `state` on, and the
    // operands of `|` have no fixed order of evaluation. Codes 0x3 and then 0xA pack to 0xA3.
    expected.push_back(static_cast<std::uint8_t>(low | encode_sample(state, samples[i + 1]) << 4));
  }
  // The kind is left out here, so this also holds the default argument to the greedy encoder.
  EXPECT_EQ(zelk::encode_samples(samples.data(), samples.size()), expected);
  const auto searched =
      zelk::encode_samples(samples.data(), samples.size(), zelk::EncoderKind::search);
  // The searched codes have no reference here. An equal length and different bytes show that the
  // kind reaches the encoder without changing how codes are packed.
  EXPECT_EQ(searched.size(), expected.size());
  EXPECT_NE(searched, expected);
}

// The stream conversion, ended by the source, by a failing read and by a full
// destination, gives the stages' bytes and outcome, and a progress call for
// each chunk the stages call done, each once the same bytes are written.
TEST(PublicApi, AStreamConvertsAsTheStagesConvertIt) {
  struct Case {
    std::uint16_t bits;
    std::uint32_t source_rate;
    std::uint32_t frames;
    std::uint32_t dest_rate;
    zelk::EncoderKind kind;
    std::size_t threads;
  };
  // Covers both sample widths, rates going down, up and staying equal, both encoders, and one run
  // on several threads, whose bytes and progress must still come in order.
  const std::vector<Case> cases = {
      {16, 22050, 30001, 15625, zelk::EncoderKind::greedy, 1},
      {8, 7813, 25000, 15625, zelk::EncoderKind::greedy, 1},
      {16, 44100, 40000, 3900, zelk::EncoderKind::search, 1},
      {8, 15625, 33333, 15625, zelk::EncoderKind::search, 3},
  };
  for (const Case& c : cases) {
    const auto file =
        wav_file(c.bits, c.source_rate, c.frames, Signal(Signal::chirp, c.source_rate));
    const std::vector<std::uint8_t> data = data_of(file);
    const zelk::SourceFormat format = zelk::check_header(file.data(), file.size());
    ASSERT_TRUE(format.accepted);
    SourceFormat stage_format;
    ASSERT_TRUE(header_format(file, stage_format));
    const std::size_t stream_size =
        static_cast<std::size_t>(destination_size(stage_format, c.dest_rate));
    struct Ending {
      const char* name;
      std::size_t read_limit;
      bool read_fails;
      std::size_t room;
    };
    // "cut short" and "read fails" stop at the same byte and differ only in failed(). For the
    // 40000 frames of 16 bits that is 80000 / 2 + 7 = 40007, an odd count, so the source stops
    // inside a sample.
    for (const Ending& e : {Ending{"whole", SIZE_MAX, false, SIZE_MAX},
                            Ending{"cut short", data.size() / 2 + 7, false, SIZE_MAX},
                            Ending{"read fails", data.size() / 2 + 7, true, SIZE_MAX},
                            Ending{"full", SIZE_MAX, false, stream_size / 2}}) {
      SCOPED_TRACE(std::to_string(c.bits) + "-bit " + std::to_string(c.source_rate) + " -> " +
                   std::to_string(c.dest_rate) + ", " + e.name);
      CutSource<ByteReader> stage_source(data, e.read_limit, e.read_fails);
      RoomDest<ByteWriter> stage_dest(e.room);
      std::vector<std::size_t> stage_written;
      const RunOutcome stage_outcome = convert(
          stage_format, c.dest_rate, stage_kind(c.kind), stage_source, stage_dest,
          [&] { stage_written.push_back(stage_dest.bytes_.size()); }, c.threads);

      CutSource<zelk::ByteReader> source(data, e.read_limit, e.read_fails);
      RoomDest<zelk::ByteWriter> dest(e.room);
      std::vector<std::size_t> written;
      std::vector<std::uint64_t> progress;
      const zelk::Outcome outcome = zelk::convert(
          format, c.dest_rate, c.kind, source, dest,
          [&](std::uint64_t done) {
            // The destination's size at the moment of each call is recorded, so comparing the two
            // lists later checks the number of calls and also that each comes after its chunk's
            // bytes are written.
            written.push_back(dest.bytes_.size());
            progress.push_back(done);
            // Progress counts source bytes, and may not claim more than were handed out.
            EXPECT_LE(done, source.read_so_far());
          },
          c.threads);

      const zelk::Outcome expected = stage_outcome == RunOutcome::done ? zelk::Outcome::done
                                     : stage_outcome == RunOutcome::read_failed
                                         ? zelk::Outcome::read_failed
                                         : zelk::Outcome::write_failed;
      EXPECT_EQ(outcome, expected);
      // States the outcome from the ending alone, without the stages, so that a wrong outcome
      // shared by both sides still fails. A source that just stops early counts as done: a
      // conversion ends where its source does.
      EXPECT_EQ(outcome, e.read_fails        ? zelk::Outcome::read_failed
                         : e.room < SIZE_MAX ? zelk::Outcome::write_failed
                                             : zelk::Outcome::done);
      EXPECT_EQ(dest.bytes_, stage_dest.bytes_);
      EXPECT_EQ(dest.flushes_, stage_dest.flushes_);
      EXPECT_EQ(written, stage_written);
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
      // Sorted and without equal neighbours means that each call reports more than the one before.
      EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());
      if (outcome == zelk::Outcome::done) {
        ASSERT_FALSE(progress.empty());
        // The last call accounts for all bytes the source had, including the odd one when 40007
        // bytes end inside a 16-bit sample.
        EXPECT_EQ(progress.back(), std::min(e.read_limit, data.size()));
      }
    }
  }
}

TEST(PublicApi, ARefusedStreamIsNeitherReadNorWritten) {
  const auto file = wav_file(8, 8000, 1000, Signal(Signal::sine, 8000));
  const std::vector<std::uint8_t> data = data_of(file);
  const auto stereo = header_bytes(pcm_fields(8, 8000, 1000, 2));
  const zelk::SourceFormat mono = zelk::check_header(file.data(), file.size());
  const zelk::SourceFormat refused = zelk::check_header(stereo.data(), stereo.size());
  // Each pair has one fault only: a stereo format with a usable rate, and a mono format with rate
  // 0.
  for (const auto& [format, rate] : {std::pair{refused, 15625u}, std::pair{mono, 0u}}) {
    CutSource<zelk::ByteReader> source(data, SIZE_MAX, false);
    RoomDest<zelk::ByteWriter> dest;
    bool called = false;
    EXPECT_EQ(zelk::convert(format, rate, zelk::EncoderKind::greedy, source, dest,
                            [&](std::uint64_t) { called = true; }),
              zelk::Outcome::refused);
    EXPECT_EQ(source.read_so_far(), 0u);
    EXPECT_TRUE(dest.bytes_.empty());
    EXPECT_EQ(dest.flushes_, 0);
    EXPECT_FALSE(called);
  }
}

TEST(PublicApi, DecodeBytesPlaysAsTheMachinesDecoderInAnyPieces) {
  std::mt19937_64 random(11);
  std::vector<std::uint8_t> stream(5000);
  for (std::uint8_t& b : stream) b = static_cast<std::uint8_t>(random());
  AdpcmDecoderState stage_state;
  // Each byte holds two codes and each code gives one sample, hence 10000 samples for 5000 bytes.
  std::vector<std::int16_t> expected(2 * stream.size());
  ::decode_bytes(stage_state, stream.data(), stream.size(), expected.data());

  zelk::DecoderState state;
  std::vector<std::int16_t> played(2 * stream.size());
  // The pieces grow as 1, 4, 13, 40 and so on to 3280, which reaches byte 4916; the last is cut
  // from 9841 to the 84 bytes left. The same `state` goes through all the calls, as a new one per
  // piece would restart the signal.
  for (std::size_t at = 0, piece = 1; at < stream.size(); at += piece, piece = piece * 3 + 1) {
    const std::size_t n = std::min(piece, stream.size() - at);
    zelk::decode_bytes(state, stream.data() + at, n, played.data() + 2 * at);
  }
  EXPECT_EQ(played, expected);
  // Equal final states mean that decoding could go on from here with the same samples, which equal
  // output so far would not prove.
  EXPECT_EQ(state.signal, stage_state.signal);
  EXPECT_EQ(state.step_index, stage_state.step_index);
}

TEST(PublicApi, DecodingToAWavGivesTheStagesFileAndOutcome) {
  std::mt19937_64 random(5);
  std::vector<std::uint8_t> stream(12345);
  for (std::uint8_t& b : stream) b = static_cast<std::uint8_t>(random());
  struct Ending {
    const char* name;
    std::size_t read_limit;
    bool read_fails;
    std::size_t room;
    zelk::Outcome outcome;
  };
  // Unlike a conversion, decoding is told the stream's size beforehand, so a source that ends at
  // 7000 of 12345 bytes is a failed read even when failed() stays false. The full result takes 44
  // + 4 * 12345 = 49424 bytes, so room for 30000 runs out on the way.
  for (const Ending& e : {Ending{"whole", SIZE_MAX, false, SIZE_MAX, zelk::Outcome::done},
                          Ending{"cut short", 7000, false, SIZE_MAX, zelk::Outcome::read_failed},
                          Ending{"read fails", 7000, true, SIZE_MAX, zelk::Outcome::read_failed},
                          Ending{"full", SIZE_MAX, false, 30000, zelk::Outcome::write_failed}}) {
    SCOPED_TRACE(e.name);
    CutSource<ByteReader> stage_source(stream, e.read_limit, e.read_fails);
    RoomDest<ByteWriter> stage_dest(e.room);
    const RunOutcome stage_outcome = decode(stage_source, stream.size(), stage_dest, 15625);
    CutSource<zelk::ByteReader> source(stream, e.read_limit, e.read_fails);
    RoomDest<zelk::ByteWriter> dest(e.room);
    EXPECT_EQ(zelk::decode(source, stream.size(), dest, 15625), e.outcome);
    // Only success is compared with the stages here; the exact public outcome is checked against
    // the table above.
    EXPECT_EQ(stage_outcome == RunOutcome::done, e.outcome == zelk::Outcome::done);
    EXPECT_EQ(dest.bytes_, stage_dest.bytes_);
    EXPECT_EQ(dest.flushes_, stage_dest.flushes_);
    if (e.outcome == zelk::Outcome::done) {
      // Starts with a byte in it, so that appending to the vector instead of replacing its content
      // would be noticed.
      std::vector<std::uint8_t> wav = {1};
      ASSERT_TRUE(zelk::decode_to_wav(stream.data(), stream.size(), 15625, wav));
      EXPECT_EQ(wav, stage_dest.bytes_);
      EXPECT_EQ(wav.size(), wav_header_size + 4 * stream.size());
    }
  }
  // Past the longest stream a header can describe: refused, nothing read or written.
  CutSource<zelk::ByteReader> source(stream, SIZE_MAX, false);
  RoomDest<zelk::ByteWriter> dest;
  // Only the stated size is too large; the source still holds 12345 bytes. Refusal must therefore
  // come from the number, before the first read.
  EXPECT_EQ(zelk::decode(source, zelk::max_decodable_size + 1, dest, 15625),
            zelk::Outcome::refused);
  EXPECT_EQ(source.read_so_far(), 0u);
  EXPECT_TRUE(dest.bytes_.empty());
}

/*
 * These tests build WAV headers in memory from a set of fields, spoil or vary some of them, and
 * check what the header stage makes of the bytes. Each header goes through read_source_header,
 * which yields a verdict, the causes of a refusal and the format for the conversion. The verdict
 * keeps apart a header that is refused, a well-formed one with too many channels, and a read that
 * failed. The wording of the causes and the size of the destination are checked as well.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "conversion_runs.h"
#include "format/wav_header.h"
#include "run/refusal_cause.h"
#include "run/source.h"
#include "wav_fixture.h"

namespace {

// The reader lives only for this call, so callers may pass a temporary vector, such as a prefix of
// a file.
SourceHeader judged(const std::vector<std::uint8_t>& bytes) {
  MemoryReader reader(bytes.data(), bytes.size());
  return read_source_header(reader);
}

}  // namespace

TEST(SourceHeader, AcceptsOnlyTheCanonicalPcmLayout) {
  struct Case {
    const char* name;
    // Applied to fresh 8-bit mono fields, so a case states only its difference from a header that
    // is accepted.
    std::function<void(WavFields&)> change;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"8-bit mono", [](WavFields&) {}, true},
      {"16-bit mono", [](WavFields& f) { f = pcm_fields(16, 44100, 1000); }, true},
      {"8-bit, two bytes a frame",
       [](WavFields& f) {
         // The byte rate follows the wider frame, so the case tests the spare byte alone.
         f.block_align = 2;
         f.byte_rate = 2 * f.rate;
       },
       true},
      {"stereo passes the header checks", [](WavFields& f) { f = pcm_fields(16, 44100, 1000, 2); },
       true},
      {"no RIFF id", [](WavFields& f) { f.riff_id = "RIFX"; }, false},
      {"not WAVE", [](WavFields& f) { f.wave_fmt = "AVI fmt "; }, false},
      {"no blank after fmt", [](WavFields& f) { f.wave_fmt = std::string("WAVEfmt\0", 8); }, false},
      {"format chunk of 18 bytes", [](WavFields& f) { f.fmt_size = 18; }, false},
      {"not PCM", [](WavFields& f) { f.format_tag = 3; }, false},
      {"byte rate off", [](WavFields& f) { f.byte_rate += 1; }, false},
      {"RIFF size disagrees", [](WavFields& f) { f.riff_size += 2; }, false},
      {"another chunk before data", [](WavFields& f) { f.data_id = "LIST"; }, false},
      {"24 bits",
       [](WavFields& f) {
         // 999 bytes are 333 whole frames of 3, and the byte rate agrees, which leaves the depth
         // as the reason to refuse.
         f = pcm_fields(24, 44100, 999);
         f.block_align = 3;
         f.byte_rate = 3 * 44100;
       },
       false},
      {"32 bits", [](WavFields& f) { f = pcm_fields(32, 44100, 1000); }, false},
      {"16-bit, one byte a frame",
       [](WavFields& f) {
         // 44100 * 1 matches the byte rate, so the refusal has to come from a frame too small for
         // its 2-byte sample.
         f = pcm_fields(16, 44100, 1000);
         f.block_align = 1;
         f.byte_rate = 44100;
       },
       false},
      {"block align 0",
       [](WavFields& f) {
         // 0 * rate is 0, so the byte rate check alone would let this through.
         f.block_align = 0;
         f.byte_rate = 0;
       },
       false},
      {"rate 0",
       [](WavFields& f) {
         f.rate = 0;
         f.byte_rate = 0;
       },
       false},
      {"byte rate wraps at 32 bits",
       [](WavFields& f) {
         // 0x80000001 * 2 is 0x100000002, whose low 32 bits are 2: the byte rate is compared
         // modulo 2^32, unlike the RIFF size.
         f.block_align = 2;
         f.rate = 0x80000001u;
         f.byte_rate = 2;
       },
       true},
  };
  for (const auto& c : cases) {
    WavFields fields = pcm_fields(8, 22050, 100000);
    c.change(fields);
    const auto header = header_bytes(fields);
    // An id of the wrong length would shift every field after it, and the case would then be
    // refused for another reason than its name gives.
    ASSERT_EQ(header.size(), wav_header_size) << c.name;
    const SourceHeader source = judged(header);
    EXPECT_EQ(source.readable(), c.accepted) << c.name;
    // The mono rule comes after the header's, and refuses only what it passed.
    const SourceVerdict verdict = !c.accepted            ? SourceVerdict::refused
                                  : fields.channels == 1 ? SourceVerdict::accepted
                                                         : SourceVerdict::multi_channel;
    EXPECT_EQ(source.verdict, verdict) << c.name;
    EXPECT_EQ(source.cause.has(SourceFault::channels), fields.channels != 1) << c.name;
  }
}

TEST(SourceHeader, AFailedReadIsNoRefusal) {
  // The reader fails after 20 bytes of a header that would be refused.
  CutReader cut(std::vector<std::uint8_t>(20, 'R'), true);
  // Twenty 'R's do not spell a RIFF header, so judging the bytes before looking at the failure
  // would give refused here.
  EXPECT_EQ(read_source_header(cut).verdict, SourceVerdict::read_failed);
}

TEST(SourceHeader, FillsTheFormat) {
  const SourceHeader source = judged(header_bytes(pcm_fields(16, 44100, 123456, 2)));
  ASSERT_TRUE(source.readable());
  EXPECT_EQ(source.data_offset, 44u);
  EXPECT_EQ(source.data_size, 123456u);
  const SourceFormat& f = source.format;
  EXPECT_EQ(f.data_size, 123456u);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.source_rate, 44100u);
  // 2 channels of 2 bytes each.
  EXPECT_EQ(f.block_align, 4);
  EXPECT_EQ(f.bits, 16);
  // 12 - 16: the shift takes a sample to 12 bits, and is negative for a deeper source.
  EXPECT_EQ(f.shift, -4);
}

TEST(SourceHeader, DestinationSizeIsExact) {
  struct Case {
    std::uint32_t data_size, source_rate, dest_rate;
    std::uint16_t block_align;
    std::uint64_t expected;
  };
  // Two codes fill a byte, and fractions are dropped: 100000 bytes at 2 a frame are 50000 frames,
  // 17687.07 codes at 15600, so 8843 bytes.
  const Case cases[] = {
      {100000, 22050, 15600, 1, 35374},
      {1000000, 22050, 15600, 1, 353741},
      {30000, 6000, 15600, 1, 39000},
      {100000, 44100, 15600, 2, 8843},
      {0, 22050, 15600, 1, 0},
      // Past 32 bits: (0xffffffff / 2) * 0xffffffff / 1.
      {0xffffffffu, 1, 0xffffffffu, 1, 0x7fffffffull * 0xffffffffull},
  };
  for (const auto& c : cases) {
    SourceFormat f;
    f.data_size = c.data_size;
    f.source_rate = c.source_rate;
    f.block_align = c.block_align;
    EXPECT_EQ(destination_size(f, c.dest_rate), c.expected) << c.data_size << " " << c.dest_rate;
  }
}

TEST(SourceHeader, AHeaderCutShortSaysWhereItEndsAndNothingOfTheMissingBytes) {
  // A data size that needs all four bytes of its field: cut inside it, no
  // size is read as the RIFF size minus 36.
  const std::vector<std::uint8_t> file = header_bytes(pcm_fields(16, 22050, 0x01020304));
  // The "fmt " id ends at byte 16, hence the change of wording there; the full 44 bytes are left
  // out, being no cut.
  for (std::size_t size = 12; size < wav_header_size; ++size) {
    const SourceHeader source = judged({file.begin(), file.begin() + size});
    EXPECT_EQ(source.verdict, SourceVerdict::refused) << size;
    const std::string expected =
        size < 16 ? "ends before its format chunk"
                  : "ends at byte " + std::to_string(size) + ", inside its header";
    EXPECT_EQ(refusal_cause(source.cause), expected) << size;
  }
  // What the bytes there hold is still told.
  WavFields fields = pcm_fields(16, 22050, 4000);
  // The tag and the channel count lie in bytes 20 to 23, inside the 30 kept, while the cut splits
  // the byte rate at 28 to 31, which must add no cause.
  fields.format_tag = 3;
  fields.channels = 2;
  const std::vector<std::uint8_t> bytes = header_bytes(fields);
  EXPECT_EQ(refusal_cause(judged({bytes.begin(), bytes.begin() + 30}).cause),
            "holds floating-point samples; holds 2 channels, not 1; ends at byte 30, inside its "
            "header");
}

TEST(SourceHeader, SizesAreComparedWithoutWrapping) {
  struct Case {
    std::uint32_t riff_size;
    std::uint32_t data_size;
    const char* cause;  // null: accepted
  };
  // In the 35, 34 and 0 cases the RIFF size equals the 32-bit sum of 36 and the data size, so a
  // wrapping comparison would accept all three.
  const Case cases[] = {
      {36 + 1000, 1000, nullptr},
      {0xffffffffu, 0xffffffffu - 36, nullptr},
      // 36 + 0xFFFFFFFF wraps to 35 in 32 bits.
      {35, 0xffffffffu, "has the sizes of a stream written to a pipe (RIFF 35, data 4294967295)"},
      {34, 0xfffffffeu, "has a RIFF size (34) that disagrees with its data size (4294967294)"},
      {36, 0, nullptr},
      {37 + 1000, 1000, "has a RIFF size one more than its data needs (a pad byte)"},
      {0, 0xffffffdcu, "has the sizes of a stream written to a pipe (RIFF 0, data 4294967260)"},
  };
  for (const Case& c : cases) {
    // With two channels the channel cause comes first and the size cause still follows it.
    for (const std::uint16_t channels : {1, 2}) {
      WavFields fields = pcm_fields(8, 22050, c.data_size, channels);
      fields.riff_size = c.riff_size;
      const SourceHeader source = judged(header_bytes(fields));
      // Leaving here also keeps the null cause out of the string concatenation below.
      if (c.cause == nullptr) {
        EXPECT_EQ(source.verdict,
                  channels == 1 ? SourceVerdict::accepted : SourceVerdict::multi_channel)
            << c.riff_size;
        continue;
      }
      EXPECT_EQ(source.verdict, SourceVerdict::refused) << c.riff_size;
      EXPECT_EQ(refusal_cause(source.cause),
                std::string(channels == 2 ? "holds 2 channels, not 1; " : "") + c.cause)
          << c.riff_size;
    }
  }
}

// zelk reads as many sample bytes as the data chunk states: a source that
// ends before them fails, and the bytes after them are left out, each said on
// standard error; the report stays as the header gives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "format/wav_header.h"
#include "wav_fixture.h"

namespace {

// What follows the -p command on the line of a source that ends early.
std::string prepare_clause(const std::string& command) {
#ifdef ZELK_SNDFILE
  return "; zelk -p converts what is there: " + command;
#else
  static_cast<void>(command);
  return "";
#endif
}

std::string report_of(const std::string& out) {
  return out.substr(0, out.find("converting."));
}

}  // namespace

TEST(DataChunk, ASourceThatEndsBeforeItsDataFailsAndSaysHowMuchWasThere) {
  // 15600 Hz both sides: no note of a changed rate.
  const std::vector<std::uint8_t> whole =
      wav_file(16, 15600, 60000, Signal(Signal::noisy_sine, 15600));
  TempDir full_dir;
  write_bytes(full_dir / "a.wav", whole);
  const RunResult full = run_program(ZELK_PATH, {"a.wav", "a.pcm"}, full_dir.path());
  ASSERT_EQ(full.status, 0);
  ASSERT_EQ(full.err, "");
  struct Case {
    std::size_t size;  // of the file cut short
    std::vector<std::string> options;
    std::string command;  // zelk -p's, as the line gives it
  };
  const Case cases[] = {
      {100000, {}, "zelk cut.wav cut.pcm -p"},
      {100000, {"-q"}, "zelk cut.wav cut.pcm -q -p"},
      {100000, {"-f=15625"}, "zelk cut.wav cut.pcm -f=15625 -p"},
      {wav_header_size, {}, "zelk cut.wav cut.pcm -p"},
      {wav_header_size + 1, {}, "zelk cut.wav cut.pcm -p"},
      {whole.size() - 1, {}, "zelk cut.wav cut.pcm -p"},
      {whole.size() - 1, {"-q"}, "zelk cut.wav cut.pcm -q -p"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_bytes(dir / "cut.wav", {whole.begin(), whole.begin() + c.size});
    // A failed run: the old destination stays as it was.
    const std::vector<std::uint8_t> old = {'o', 'l', 'd', '\n'};
    write_bytes(dir / "cut.pcm", old);
    std::vector<std::string> args = {"cut.wav", "cut.pcm"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run_program(ZELK_PATH, args, dir.path());
    const std::string shown = std::to_string(c.size) + " " + c.command;
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(read_bytes(dir / "cut.pcm"), old) << shown;
    // The report as the header gives it, then the failed read.
    if (c.options.empty()) {
      EXPECT_EQ(report_of(r.out), report_of(full.out)) << shown;
    }
    const std::string end = "Can't read cut.wav\n";
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << shown << r.out;
    EXPECT_EQ(r.err,
              "zelk: cut.wav ends early: it holds " + std::to_string(c.size - wav_header_size) +
                  " of the 120000 data bytes its header states" + prepare_clause(c.command) + "\n")
        << shown;
  }
}

TEST(DataChunk, ShortFilesAndPromisesTooLargeFail) {
  const std::vector<std::uint8_t> whole = wav_file(8, 15600, 1000, Signal(Signal::noise, 15600));
  // Every cut from 42 to 50 bytes: refused, or read and found short.
  for (std::size_t size = 42; size <= 50; ++size) {
    TempDir dir;
    write_bytes(dir / "a.wav", {whole.begin(), whole.begin() + size});
    const RunResult r = run_program(ZELK_PATH, {"a.wav", "a.pcm"}, dir.path());
    EXPECT_EQ(r.status, 1) << size;
    EXPECT_EQ(r.out.find("End\n"), std::string::npos) << size;
  }
  // A 4 KB file whose header states 2147483647 data bytes.
  TempDir dir;
  std::vector<std::uint8_t> file = header_bytes(pcm_fields(8, 15600, 2147483647u));
  Signal noise(Signal::noise, 15600);
  while (file.size() < 4096) noise.append_frame(file, 8);
  write_bytes(dir / "big.wav", file);
  const RunResult r = run_program(ZELK_PATH, {"big.wav", "big.pcm"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(dir / "big.pcm")) << "a failed run makes no new destination";
  EXPECT_NE(r.out.find("Data size           :2147483647 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Can't read big.wav\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "zelk: big.wav ends early: it holds 4052 of the 2147483647 data bytes its "
            "header states" +
                prepare_clause("zelk big.wav big.pcm -p") + "\n");
}

TEST(DataChunk, BytesAfterTheDataAreLeftOutAndCounted) {
  const std::vector<std::uint8_t> plain = wav_file(8, 15600, 5000, Signal(Signal::chirp, 15600));
  TempDir plain_dir;
  write_bytes(plain_dir / "a.wav", plain);
  for (const bool quality : {false, true}) {
    std::vector<std::string> args = {"a.wav", "a.pcm"};
    if (quality) args.push_back("-q");
    const RunResult base = run_program(ZELK_PATH, args, plain_dir.path());
    ASSERT_EQ(base.status, 0);
    const std::vector<std::uint8_t> stream = read_bytes(plain_dir / "a.pcm");
    struct Case {
      const char* name;
      std::vector<std::uint8_t> after;
      const char* err;
    };
    const std::string list("LIST\4\0\0\0abcd", 12);
    std::vector<std::uint8_t> big(100000, 0x55);  // more than one read
    const Case cases[] = {
        {"a pad byte", {0}, "zelk: a.wav has 1 byte after its data chunk, not converted\n"},
        {"a LIST chunk",
         {list.begin(), list.end()},
         "zelk: a.wav has 12 bytes after its data chunk, not converted\n"},
        {"a second file", plain,
         "zelk: a.wav has 5044 bytes after its data chunk, not converted\n"},
        {"a long tail", big, "zelk: a.wav has 100000 bytes after its data chunk, not converted\n"},
    };
    for (const Case& c : cases) {
      TempDir dir;
      std::vector<std::uint8_t> file = plain;
      file.insert(file.end(), c.after.begin(), c.after.end());
      write_bytes(dir / "a.wav", file);
      const RunResult r = run_program(ZELK_PATH, args, dir.path());
      EXPECT_EQ(r.status, 0) << c.name;
      EXPECT_EQ(r.out, base.out) << c.name;
      EXPECT_EQ(r.err, c.err) << c.name;
      EXPECT_EQ(read_bytes(dir / "a.pcm"), stream) << c.name << " " << quality;
    }
  }
}

#ifdef ZELK_SNDFILE
TEST(DataChunk, PrepareConvertsWhatIsThere) {
  const std::vector<std::uint8_t> whole =
      wav_file(16, 15600, 60000, Signal(Signal::noisy_sine, 15600));
  TempDir dir;
  write_bytes(dir / "cut.wav", {whole.begin(), whole.begin() + 100000});
  const RunResult r = run_program(ZELK_PATH, {"cut.wav", "cut.pcm", "-p"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("End\n"), std::string::npos);
  EXPECT_NE(r.err.find("ends early"), std::string::npos) << r.err;
  EXPECT_FALSE(read_bytes(dir / "cut.pcm").empty());
}
#endif

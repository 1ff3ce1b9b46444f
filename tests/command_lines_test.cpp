// The command lines people type, for both programs: absolute paths, rates
// that give nothing, and runs started with standard streams closed or with
// standard output pointing at the destination.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "process.h"
#include "wav_fixture.h"

namespace {

const std::vector<std::uint8_t> precious = {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};

struct Program {
  const char* path;
  const char* usage_start;  // the usage text begins so
  const char* source;       // the source's name in the run's directory
  std::vector<std::uint8_t> source_bytes;
  bool takes_quality;
};

std::vector<Program> programs() {
  return {
      {ZELK_PATH, "usage:\nzelk <source>", "a.wav",
       wav_file(8, 22050, 1000, Signal(Signal::sine, 22050)), true},
      {ZELK_DECODE_PATH, "usage:\nzelk-decode <source>", "a.pcm",
       std::vector<std::uint8_t>(500, 0x17), false},
  };
}

// Replaces "{dir}" in each argument with the run's absolute directory.
std::vector<std::string> in_dir(std::vector<std::string> args, const TempDir& dir) {
  for (auto& arg : args) {
    const std::size_t at = arg.find("{dir}");
    if (at != std::string::npos) arg.replace(at, 5, dir.path());
  }
  return args;
}

}  // namespace

TEST(CommandLine, OnlyAnArgumentWithOneSlashAtItsStartIsASlashOption) {
  struct Case {
    const char* arg;
    bool option;
  };
  const Case cases[] = {
      {"-f=8000", true},
      {"/f=8000", true},
      {"/F=8000", true},
      {"/q", true},
      {"/x", true},
      {"/x.wav", true},  // under the root: write //x.wav
      {"//x.wav", false},
      {"/home/me/voice.wav", false},
      {"/tmp/out/voice.pcm", false},
      {"voice.wav", false},
      {"sub/voice.wav", false},
      {"-", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_option(c.arg), c.option) << c.arg;
}

TEST(CommandLines, AbsolutePathsAndRatesInBothPrograms) {
  struct Case {
    std::vector<std::string> args;  // "{dir}" stands for the run's directory
    bool converts;                  // or prints the usage text, the destination untouched
    bool needs_quality = false;     // converts only where -q is taken
  };
  const Case cases[] = {
      {{"{dir}/SOURCE", "out"}, true},
      {{"SOURCE", "{dir}/out"}, true},
      {{"{dir}/SOURCE", "{dir}/out"}, true},
      {{"/{dir}/SOURCE", "/{dir}/out"}, true},  // a doubled slash, as a file under the root takes
      {{"SOURCE", "out", "/f=8000"}, true},
      {{"/F=8000", "{dir}/SOURCE", "out"}, true},
      {{"SOURCE", "out", "/q"}, true, true},
      {{"SOURCE", "out", "/x"}, false},
      {{"SOURCE", "/out"}, false},  // one slash and no other: an option
      // Rates: 1 to 2147483647, the last option counting.
      {{"SOURCE", "out", "-f="}, false},
      {{"SOURCE", "out", "-f=abc"}, false},
      {{"SOURCE", "out", "-f=0"}, false},
      {{"SOURCE", "out", "-f=4294967296"}, false},  // 0 modulo 2^32
      {{"SOURCE", "out", "-f=2147483648"}, false},
      {{"SOURCE", "out", "-f=-1"}, false},
      {{"-f=0", "SOURCE", "out", "-f=8000"}, true},
      {{"SOURCE", "out", "-f=2147483647"}, true},
      {{"SOURCE", "out", "-f=1"}, true},
  };
  for (const Program& program : programs()) {
    for (const Case& c : cases) {
      TempDir dir;
      write_bytes(dir / program.source, program.source_bytes);
      write_bytes(dir / "out", precious);
      std::vector<std::string> args = in_dir(c.args, dir);
      std::string shown;
      for (auto& arg : args) {
        const std::size_t at = arg.find("SOURCE");
        if (at != std::string::npos) arg.replace(at, 6, program.source);
        shown += arg + " ";
      }
      const RunResult r = run_program(program.path, args, dir.path());
      const bool converts = c.converts && (!c.needs_quality || program.takes_quality);
      EXPECT_EQ(r.err, "") << program.path << " " << shown;
      if (converts) {
        EXPECT_EQ(r.status, 0) << program.path << " " << shown << r.out;
        EXPECT_NE(r.out.find("End\n"), std::string::npos) << program.path << " " << shown;
        EXPECT_NE(read_bytes(dir / "out"), precious) << program.path << " " << shown;
      } else {
        EXPECT_EQ(r.status, 1) << program.path << " " << shown;
        EXPECT_NE(r.out.find(program.usage_start), std::string::npos)
            << program.path << " " << shown << r.out;
        EXPECT_EQ(read_bytes(dir / "out"), precious) << program.path << " " << shown;
      }
      EXPECT_EQ(read_bytes(dir / program.source), program.source_bytes);
    }
  }
}

TEST(CommandLines, ClosedStandardStreamsChangeNoByteOfTheDestination) {
  // Started with 0..2 closed, the source and the destination would get
  // descriptors 0 and 1, and the report would land in the destination each
  // time the buffer of standard output fills: the source is long enough for
  // thousands of dots.
  std::vector<Program> all = programs();
  WavFields fields = pcm_fields(8, 15600, 40000000);
  all[0].source_bytes = header_bytes(fields);
  all[0].source_bytes.resize(wav_header_size + fields.data_size, 128);
  for (std::size_t i = wav_header_size; i < all[0].source_bytes.size(); i += 997) {
    all[0].source_bytes[i] = static_cast<std::uint8_t>(i);
  }
  for (const Program& program : all) {
    TempDir dir;
    write_bytes(dir / program.source, program.source_bytes);
    const RunResult normal = run_program(program.path, {program.source, "normal"}, dir.path());
    ASSERT_EQ(normal.status, 0) << program.path << normal.out;
    RunOptions closed;
    closed.standard_streams_closed = true;
    run_program(program.path, {program.source, "closed"}, dir.path(), closed);
    const auto expected = read_bytes(dir / "normal");
    EXPECT_TRUE(read_bytes(dir / "closed") == expected) << program.path;
  }
}

TEST(CommandLines, TheDestinationIsNeverTheFileStandardOutputGoesTo) {
  struct Case {
    const char* dest;
    const char* stdout_path;
    bool converts;
  };
  const Case cases[] = {
      {"out.txt", "out.txt", false},
      {"/dev/stdout", "out.txt", false},
      {"../../../../dev/stdout", "out.txt", false},
      {"/dev/null", "/dev/null", true},  // a device may be both
      {"other.txt", "out.txt", true},
  };
  for (const Program& program : programs()) {
    for (const Case& c : cases) {
      TempDir dir;
      write_bytes(dir / program.source, program.source_bytes);
      RunOptions options;
      options.stdout_path = c.stdout_path;
      const RunResult r = run_program(program.path, {program.source, c.dest}, dir.path(), options);
      EXPECT_EQ(r.status, c.converts ? 0 : 1) << program.path << " " << c.dest;
      if (!c.converts) {
        // The report is all that standard output's file holds: no codes.
        EXPECT_NE(r.out.find(std::string("\nCan't create ") + c.dest + "\n"), std::string::npos)
            << program.path << " " << c.dest << ": " << r.out;
        EXPECT_EQ(r.out.find("End"), std::string::npos) << program.path << " " << c.dest;
      }
    }
  }
}

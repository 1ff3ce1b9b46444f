// The command lines people type, for both programs: absolute paths, and
// rates that give nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "programs.h"

namespace {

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

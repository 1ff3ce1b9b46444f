// The command lines people type, for both programs: absolute paths, rates
// that give nothing, and runs started with standard streams closed or with
// standard output pointing at the destination.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "programs.h"
#include "stderr_notes.h"

namespace {

// Replaces "{dir}" in each argument with the run's absolute directory, and
// "{dir/}" with the same written with "/" for every "\\" (on Windows).
std::vector<std::string> in_dir(std::vector<std::string> args, const TempDir& dir) {
  std::string slashed = dir.path();
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  for (auto& arg : args) {
    for (const auto& [token, path] : {std::pair<std::string, std::string>{"{dir}", dir.path()},
                                      std::pair<std::string, std::string>{"{dir/}", slashed}}) {
      const std::size_t at = arg.find(token);
      if (at != std::string::npos) arg.replace(at, token.size(), path);
    }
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
      // Windows names, whatever the system: a drive, either separator, a share.
      {"C:\\sound\\voice.wav", false},
      {"C:/sound/voice.wav", false},
      {"\\\\server\\share\\voice.wav", false},
      {"\\voice.wav", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_option(c.arg), c.option) << c.arg;
}

TEST(CommandLines, AbsolutePathsAndRatesInBothPrograms) {
  struct Case {
    std::vector<std::string> args;  // "{dir}" stands for the run's directory
    bool converts;                  // or prints the usage text, the destination untouched
    bool needs_quality = false;     // converts only where -q is taken
    const char* notice = "";        // on standard error, after the program's name
  };
  const Case cases[] = {
      {{"{dir}/SOURCE", "out"}, true},
      {{"SOURCE", "{dir}/out"}, true},
      {{"{dir}/SOURCE", "{dir}/out"}, true},
#ifdef _WIN32
      {{"{dir}\\SOURCE", "{dir}\\out"}, true},
      {{"{dir/}/SOURCE", "{dir/}/out"}, true},
#else
      {{"/{dir}/SOURCE", "/{dir}/out"}, true},  // a doubled slash, as a file under the root takes
#endif
      {{"SOURCE", "out", "/f=8000"}, true},
      {{"/F=8000", "{dir}/SOURCE", "out"}, true},
      {{"SOURCE", "out", "/q"}, true, true},
      {{"SOURCE", "out", "/x"}, false},
      {{"SOURCE", "/out"}, false},  // one slash and no other: an option
      // Rates: 1 to 2147483647, the last option counting.
      {{"SOURCE", "out", "-f="}, false},
      {{"SOURCE", "out", "-f=abc"},
       false,
       false,
       ": -f=abc is read as 0 Hz: no digits follow; write the rate in whole hertz, digits only, "
       "after -f=\n"},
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
      std::string source;  // as typed
      for (const auto& arg : args) {
        if (arg.find(program.source) != std::string::npos) source = arg;
      }
      const std::string notice =
          *c.notice ? std::string(program.takes_quality ? "zelk" : "zelk-decode") + c.notice : "";
      EXPECT_EQ(r.err, notice + (program.takes_quality ? expected_zelk_err(source, r.out) : ""))
          << program.path << " " << shown;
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

TEST(CommandLines, NamesInAnyScript) {
  // Names are UTF-8 bytes on the command line and in what is printed, on
  // every system; Windows gives them in UTF-16 and takes them back so.
  const std::string sound = "\xe5\x8a\xb9\xe6\x9e\x9c\xe9\x9f\xb3";    // 効果音
  const std::string voice = "\xe3\x83\x9c\xe3\x82\xa4\xe3\x82\xb9 1";  // ボイス 1
  for (const Program& program : programs()) {
    const std::string ext = program.takes_quality ? ".wav" : ".pcm";
    const std::string other = program.takes_quality ? ".pcm" : ".wav";
    TempDir dir;
    write_bytes(dir / program.source, program.source_bytes);
    write_bytes(dir / (sound + ext), program.source_bytes);
    ASSERT_EQ(run_program(program.path, {program.source, "plain", "/f=15625"}, dir.path()).status,
              0);
    ASSERT_TRUE(make_directory(dir / voice));
    const std::string dest = voice + "/" + voice + other;
    RunResult r = run_program(program.path, {sound + ext, dest, "/f=15625"}, dir.path());
    EXPECT_EQ(r.status, 0) << program.path << r.out;
    EXPECT_EQ(r.err, program.takes_quality ? repeat_and_drop_note(sound + ext, 22050, 15625) : "");
    EXPECT_EQ(read_bytes(dir / dest), read_bytes(dir / "plain")) << program.path;
    // The same file under another spelling of its name is refused, and a
    // name is printed as it was typed.
    r = run_program(program.path, {sound + ext, "./" + sound + ext}, dir.path());
    EXPECT_EQ(r.status, 1) << program.path;
    EXPECT_NE(r.out.find("\nCan't create ./" + sound + ext + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir / (sound + ext)), program.source_bytes);
    r = run_program(program.path, {voice + ext, "x"}, dir.path());
    EXPECT_EQ(r.status, 1) << program.path;
    EXPECT_NE(r.out.find("\nCan't open " + voice + ext + "\n"), std::string::npos) << r.out;
  }
}

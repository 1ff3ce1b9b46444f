// What both programs say besides a run: the help and the version they are
// asked for, and the notice of a rate option that may not give the rate its
// writer meant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "programs.h"

namespace {

// Part of the usage text that each program prints unchanged.
std::string usage_of(const Program& program) {
  // takes_quality is what tells the two programs apart all through these tests: zelk takes the
  // rate of its destination, zelk-decode that of its source. The text must match what the programs
  // print to the byte, spaces and line ends included.
  const std::string name = program.takes_quality ? "zelk" : "zelk-decode";
  return "usage:\n" + name + " <source> <destination> [-f=<freq>]\n   <freq> : " +
         (program.takes_quality ? "destination" : "source") +
         " data frequency(default:15600)\nExample:\n" + name + " " +
         (program.takes_quality ? "dowk016.wav maido.pcm" : "maido.pcm maido.wav") + "\n";
}

// Gives the name that starts the version line and each notice, and that the help puts after "man
// ".
std::string name_of(const Program& program) {
  return program.takes_quality ? "zelk" : "zelk-decode";
}

}  // namespace

// Each case runs in a fresh directory that does hold the source, so "SOURCE out" alone would be a
// proper request. Finding no "out" afterwards shows that the question was answered in place of the
// run.
TEST(HelpAndVersion, AnsweredWhereverTheyStandWithStatus0AndNoFileTouched) {
  struct Case {
    std::vector<std::string> args;  // SOURCE stands for the program's source
    bool version;
  };
  // The option is tried first, between others and last. "missing" names a file that is not
  // created, so status 0 there shows that the version does not depend on a readable source.
  const Case cases[] = {
      {{"--help"}, false},
      {{"-h"}, false},
      {{"-?"}, false},
      {{"/?"}, false},
      {{"SOURCE", "out", "-h"}, false},
      {{"-f=7800", "--help", "SOURCE", "out", "-q", "-p", "x"}, false},
      {{"--version"}, true},
      {{"-V"}, true},
      {{"SOURCE", "out", "-V"}, true},
      {{"missing", "-V"}, true},
  };
  for (const Program& program : programs()) {
    for (const Case& c : cases) {
      TempDir dir;
      write_bytes(dir / program.source, program.source_bytes);
      std::vector<std::string> args = c.args;
      // Works on the copy: the cases are shared by both programs, and their sources may have
      // different names.
      for (auto& arg : args) {
        if (arg == "SOURCE") arg = program.source;
      }
      const RunResult r = run_program(program.path, args, dir.path());
      const std::string shown = std::string(program.path) + " " + c.args[0];
      EXPECT_EQ(r.status, 0) << shown;
      EXPECT_EQ(r.err, "") << shown;
      EXPECT_FALSE(exists(dir / "out")) << shown;
      // The version is compared whole, so a banner or any other line around it fails the test.
      if (c.version) {
        EXPECT_EQ(r.out, name_of(program) + " " + ZELK_PROJECT_VERSION + "\n") << shown;
        continue;
      }
      // The banner and the usage as every argument error prints them, then
      // the help's own lines.
      const std::string start = program.banner + usage_of(program);
      // Must be an ASSERT: the substr below throws if the output is shorter than start. The substr
      // here only clamps, so a short output is reported as a mismatch.
      ASSERT_EQ(r.out.substr(0, start.size()), start) << shown;
      const std::string more = r.out.substr(start.size());
      EXPECT_NE(more.find("15625, 10417, 7813, 5208 and 3906 Hz"), std::string::npos) << more;
      // The line end keeps "man zelk" from being found inside "man zelk-decode".
      EXPECT_NE(more.find("man " + name_of(program) + "\n"), std::string::npos) << more;
      if (program.takes_quality) {
        EXPECT_NE(more.find("   -q : "), std::string::npos) << more;
        EXPECT_NE(more.find("   -p : "), std::string::npos) << more;
        EXPECT_NE(more.find("zelk reads RIFF/WAVE PCM"), std::string::npos) << more;
      }
    }
  }
}

// Source and destination are valid here, so the third argument alone causes the failure. These
// near misses (other case, one dash, a word cut short) keep the accepted spellings exact.
TEST(HelpAndVersion, OtherSpellingsAreStillUsageErrors) {
  for (const Program& program : programs()) {
    for (const std::string arg : {"-H", "-help", "--hel", "-v", "--Version", "/h"}) {
      TempDir dir;
      write_bytes(dir / program.source, program.source_bytes);
      const RunResult r = run_program(program.path, {program.source, "out", arg}, dir.path());
      EXPECT_EQ(r.status, 1) << arg;
      // Position 0 requires the output to open with the banner; the usage may stand anywhere in
      // it, which leaves room for a message between the two.
      EXPECT_EQ(r.out.find(program.banner), 0u) << arg;
      EXPECT_NE(r.out.find(usage_of(program)), std::string::npos) << arg;
    }
  }
}

TEST(RateNotice, SaysHowTheRateWasReadAndWhatToWriteOnBothPrograms) {
  struct Case {
    std::vector<std::string> args;
    std::string notice;  // after "<program>: "; empty for none
    // A 0 also selects the checks below: status 1 and the usage, instead of status 0 and a printed
    // rate.
    std::uint32_t rate;  // the rate the run takes; 0 for the usage
  };
  // The rate taken and the rate advised are worked out differently. For "-f15.6k" the run skips
  // the 1 and stops at the point, giving 5, while the advice reads all of 15.6k, giving 15600. A
  // fraction of a hertz is rounded in the advice but cut in the run: 7812.5 is advised as 7813 and
  // run as 7812.
  const Case cases[] = {
      // The third character, skipped.
      {{"SOURCE", "out", "-f15625"},
       "-f15625 is read as 5625 Hz: the character after -f is skipped, whatever it is; write "
       "-f=15625",
       5625},
      {{"/F:8000", "SOURCE", "out"},
       "/F:8000 is read as 8000 Hz: the character after /F is skipped, whatever it is; write "
       "/F=8000",
       8000},
      {{"SOURCE", "out", "-F 8000"},
       "-F 8000 is read as 8000 Hz: the character after -F is skipped, whatever it is; write "
       "-F=8000",
       8000},
      // Anything but Hz after the digits.
      {{"SOURCE", "out", "-f=15.625k"},
       "-f=15.625k is read as 15 Hz: the rate ends with its digits, before \".625k\"; write "
       "-f=15625",
       15},
      {{"SOURCE", "out", "-f=7812.5"},
       "-f=7812.5 is read as 7812 Hz: the rate ends with its digits, before \".5\"; write -f=7813",
       7812},
      {{"SOURCE", "out", "-f=16kHz"},
       "-f=16kHz is read as 16 Hz: the rate ends with its digits, before \"kHz\"; write -f=16000",
       16},
      {{"SOURCE", "out", "-f=8000hz"},
       "-f=8000hz is read as 8000 Hz: the rate ends with its digits, before \"hz\"; write -f=8000",
       8000},
      {{"SOURCE", "out", "-f=8000 Hz"},
       "-f=8000 Hz is read as 8000 Hz: the rate ends with its digits, before \" Hz\"; write "
       "-f=8000",
       8000},
      {{"SOURCE", "out", "-f=8000x"},
       "-f=8000x is read as 8000 Hz: the rate ends with its digits, before \"x\"; write the rate "
       "in whole hertz, digits only, after -f=",
       8000},
      {{"SOURCE", "out", "-f=abc"},
       "-f=abc is read as 0 Hz: no digits follow; write the rate in whole hertz, digits only, "
       "after -f=",
       0},
      // Both at once, said on one line.
      {{"SOURCE", "out", "-f15.6k"},
       "-f15.6k is read as 5 Hz: the character after -f is skipped, whatever it is, and the rate "
       "ends with its digits, before \".6k\"; write -f=15600",
       5},
      // A lone -f followed by a number: the usage, and what was meant.
      {{"SOURCE", "out", "-f", "15625"},
       "-f and 15625 are two arguments, and -f alone gives no rate; write -f=15625",
       0},
      {{"-F", "=7812.5", "SOURCE", "out"},
       "-F and =7812.5 are two arguments, and -F alone gives no rate; write -F=7813",
       0},
      // Said even where the count of arguments is wrong.
      {{"SOURCE", "out", "-f", "15625", "-f=8000"},
       "-f and 15625 are two arguments, and -f alone gives no rate; write -f=15625",
       0},
      // Written as the usage writes it: nothing to say.
      {{"SOURCE", "out", "-f=8000"}, "", 8000},
      {{"SOURCE", "out", "-f=8000Hz"}, "", 8000},
      {{"SOURCE", "out", "-f= 8000"}, "", 8000},
      {{"SOURCE", "out", "-f=+8000"}, "", 8000},
      {{"SOURCE", "out", "-f="}, "", 0},
      {{"SOURCE", "out", "-f=-1"}, "", 0},
      {{"SOURCE", "out", "-f"}, "", 0},
      {{"SOURCE", "-f", "out"}, "", 0},
  };
  for (const Program& program : programs()) {
    for (const Case& c : cases) {
      TempDir dir;
      write_bytes(dir / program.source, program.source_bytes);
      std::vector<std::string> args = c.args;
      std::string shown = program.path;
      for (auto& arg : args) {
        // Replaced before it is added to shown, so that a failure prints the command line as it
        // was run.
        if (arg == "SOURCE") arg = program.source;
        shown += " " + arg;
      }
      const RunResult r = run_program(program.path, args, dir.path());
      // With no notice expected this is empty, and the comparison of the first characters below
      // then passes on any output; the two checks after it cover that case.
      const std::string notice = c.notice.empty() ? "" : name_of(program) + ": " + c.notice + "\n";
      // zelk says more after a run that changes the rate: the notice comes first.
      EXPECT_EQ(r.err.substr(0, notice.size()), notice) << shown;
      // zelk may write other lines to stderr, so an empty stderr can't be asked for. A notice
      // would hold the program's name, a colon and the option, and each case without a notice
      // spells its option -f, so ": -f" finds it.
      if (notice.empty() && program.takes_quality) {
        EXPECT_EQ(r.err.find(": -f"), std::string::npos) << shown << r.err;
      }
      // The decoder has nothing else to say on stderr: it must hold the notice alone, or nothing.
      if (!program.takes_quality) {
        EXPECT_EQ(r.err, notice) << shown;
      }
      // A notice may come with a refused run as well, so stderr has been checked before this
      // branch leaves the case.
      if (c.rate == 0) {
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_NE(r.out.find(usage_of(program)), std::string::npos) << shown << r.out;
        continue;
      }
      EXPECT_EQ(r.status, 0) << shown << r.out;
      const std::string rate = std::to_string(c.rate);
      // zelk prints the rate right-aligned to six characters: 15 gets four spaces before it, 8000
      // two. The size test keeps the unsigned subtraction from wrapping on longer rates. The text
      // before the number keeps 8000 from matching the end of a longer one.
      const std::string shows = program.takes_quality
                                    ? "Hz        " +
                                          std::string(rate.size() < 6 ? 6 - rate.size() : 0, ' ') +
                                          rate + " Hz\n"
                                    : " samples at " + rate + " Hz...";
      EXPECT_NE(r.out.find(shows), std::string::npos) << shown << r.out;
    }
  }
}

// The care both programs take of the user's files: a refused run leaves an
// existing destination as it was and makes no new one, the source is never
// the destination under any name, nor is a WAV file zelk's, a file with
// other names is written in place and a lone one replaced keeping its
// permission bits, a failed write is never a success, every failure gives
// the system's reason, and closed standard streams do not let the report
// into a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "format/wav_header.h"
#include "programs.h"

namespace {

using Prepare = std::function<void(const TempDir&)>;

// The step keeps its own copies of the name and bytes, since it runs long after this call has
// returned, and once for each program and each state of the destination.
Prepare file(const std::string& name, std::vector<std::uint8_t> bytes) {
  return [name, bytes](const TempDir& d) { write_bytes(d / name, bytes); };
}

}  // namespace

TEST(FileSafety, RefusedRunsLeaveTheDestinationAsItWasOrMakeNone) {
  struct Case {
    const char* name;
    std::vector<std::string> args;   // "SOURCE" stands for the program's source
    Prepare setup;                   // replaces the program's source when given
    // Null, the value a case gets when it leaves this out, runs the case for both programs.
    // Otherwise the text is compared with the program's path, not the pointer.
    const char* only_for = nullptr;  // a case of one program only
  };
  const std::vector<Case> cases = {
      {"third file name", {"SOURCE", "b.out", "c.out"}, {}},
      {"bad option after the destination", {"SOURCE", "b.out", "-x"}, {}},
      {"rate 0 after the destination", {"SOURCE", "b.out", "-f=0"}, {}},
      {"rate 2^31 between the names", {"SOURCE", "-f=2147483648", "b.out"}, {}},
      {"too many arguments", {"SOURCE", "b.out", "-f=1", "-f=2", "-f=3"}, {}},
      {"missing source", {"missing", "b.out"}, {}},
      {"bad header",
       {"SOURCE", "b.out"},
       file("a.wav", std::vector<std::uint8_t>(100, 0)),
       ZELK_PATH},
      {"multi-channel",
       {"SOURCE", "b.out"},
       file("a.wav", header_bytes(pcm_fields(8, 22050, 0, 2))),
       ZELK_PATH},
      {"source rate 0",
       {"SOURCE", "b.out"},
       file("a.wav", header_bytes([] {
              // Both fields go to 0 so that they still agree with each other, as 0 frames a second
              // make 0 bytes a second: the rate itself is what must be refused.
              WavFields f = pcm_fields(8, 22050, 0);
              f.rate = f.byte_rate = 0;
              return f;
            }())),
       ZELK_PATH},
      {"-q to zelk-decode", {"SOURCE", "b.out", "-q"}, {}, ZELK_DECODE_PATH},
      {"names swapped: a WAV source",
       {"SOURCE", "b.out"},
       file("a.pcm", header_bytes(pcm_fields(16, 15600, 4))),
       ZELK_DECODE_PATH},
#ifdef _WIN32
      {"source is a device", {"NUL", "b.out"}, {}, ZELK_DECODE_PATH},
#else
      {"source is a device",
       {"SOURCE", "b.out"},
       [](const TempDir& d) { ASSERT_TRUE(make_symbolic_link("/dev/zero", d / "a.pcm")); },
       ZELK_DECODE_PATH},
#endif
      {"source too large",
       {"SOURCE", "b.out"},
       [](const TempDir& d) {
         // The file is made empty and then stretched to one byte past the limit, so the test never
         // has to build that many bytes in memory.
         write_bytes(d / "a.pcm", {});
         // An ASSERT inside a lambda returns from the lambda alone: if it fails, the test counts
         // as failed but the run further down still takes place.
         ASSERT_TRUE(resize_file(d / "a.pcm", max_decodable_size + 1));
       },
       ZELK_DECODE_PATH},
  };
  // An existing destination stays byte for byte; one the run made is
  // removed, so that a refused run leaves no trace.
  for (const bool existing : {true, false}) {
    for (const Program& program : programs()) {
      for (const Case& c : cases) {
        if (c.only_for && std::string(c.only_for) != program.path) continue;
        // A directory for each run, so that a b.out left by one case cannot be taken for the work
        // of the next.
        TempDir dir;
        // A setup stands in for the usual source completely: one that writes nothing under the
        // program's source name would turn its case into another "missing source".
        if (c.setup) {
          c.setup(dir);
        } else {
          write_bytes(dir / program.source, program.source_bytes);
        }
        if (existing) write_bytes(dir / "b.out", precious);
        // A copy, because the case is shared by both programs and each has its own source name. An
        // argument is replaced when the whole of it is "SOURCE", so "missing" goes through as it
        // stands.
        std::vector<std::string> args = c.args;
        for (auto& arg : args) {
          if (arg == "SOURCE") arg = program.source;
        }
        const RunResult r = run_program(program.path, args, dir.path());
        const std::string what = std::string(program.path) + ": " + c.name;
        EXPECT_EQ(r.status, 1) << what;
        if (existing) {
          EXPECT_EQ(read_bytes(dir / "b.out"), precious) << what;
        } else {
          EXPECT_FALSE(exists(dir / "b.out")) << what;
        }
      }
    }
  }
}

// Each case reaches the source by a different name. The run must be refused before any conversion,
// and the source must still hold its bytes, which opening it for writing would have cut to
// nothing.
TEST(FileSafety, TheSourceIsNeverItsOwnDestination) {
  struct Case {
    const char* name;
    Prepare setup;
    // "h" and "s" also tell the loop below to make that link. A setup cannot do it, because it is
    // given the directory but not the program's source name.
    std::string dest;  // "SOURCE" stands for the program's source
  };
  const std::vector<Case> cases = {
      {"same path", [](const TempDir&) {}, "SOURCE"},
      {"another spelling", [](const TempDir& d) { make_directory(d / "sub"); }, "sub/../SOURCE"},
      {"dot slash", [](const TempDir&) {}, "./SOURCE"},
      {"absolute path", [](const TempDir&) {}, "{dir}/SOURCE"},
      {"hard link", {}, "h"},
#ifdef _WIN32
      {"backslashes", [](const TempDir& d) { make_directory(d / "sub"); }, ".\\sub\\..\\SOURCE"},
#else
      {"symbolic link", {}, "s"},
#endif
  };
  for (const Program& program : programs()) {
    for (const Case& c : cases) {
      TempDir dir;
      write_bytes(dir / program.source, program.source_bytes);
      const std::string source = dir / program.source;
      // The link cases have no setup, and calling an empty std::function throws
      // std::bad_function_call.
      if (c.setup) c.setup(dir);
      // A hard link is a full name of the file and resolves to no other path, so no comparison of
      // path names can find this case; the identity of the file has to be compared.
      if (c.dest == "h") {
        ASSERT_TRUE(make_hard_link(source, dir / "h"));
      }
#ifndef _WIN32
      if (c.dest == "s") {
        // The link's target is a bare name, which the system looks up from the directory that
        // holds the link, here the same one as the source's.
        ASSERT_TRUE(make_symbolic_link(program.source, dir / "s"));
      }
#endif
      std::string dest = c.dest;
      // "SOURCE" is filled in before "{dir}", so a directory path that happened to contain that
      // word would not be altered. With the source a.wav, "{dir}/SOURCE" becomes "{dir}/a.wav" and
      // then the absolute path.
      for (const auto& [from, to] :
           {std::pair<std::string, std::string>{"SOURCE", program.source}, {"{dir}", dir.path()}}) {
        const std::size_t at = dest.find(from);
        if (at != std::string::npos) dest.replace(at, from.size(), to);
      }
      const RunResult r = run_program(program.path, {program.source, dest}, dir.path());
      EXPECT_EQ(r.status, 1) << program.path << ": " << c.name;
      // The whole output is compared: nothing may come between the banner and the refusal, and the
      // message gives the destination as it was typed, not as it resolves.
      EXPECT_EQ(r.out, program.banner + ("Can't create " + dest + "\n"))
          << program.path << ": " << c.name;
      EXPECT_EQ(read_bytes(source), program.source_bytes) << program.path << ": " << c.name;
    }
  }
}

TEST(FileSafety, ReplacesAnExistingDestinationInPlace) {
  for (const Program& program : programs()) {
    TempDir dir;
    write_bytes(dir / program.source, program.source_bytes);
    // The output under a name that did not exist before is the reference for the runs that follow,
    // so the test stops here if it cannot be made.
    ASSERT_EQ(run_program(program.path, {program.source, "plain"}, dir.path()).status, 0);
    // Longer than the output: no old bytes may survive past its end.
    write_bytes(dir / "target", std::vector<std::uint8_t>(100000, 0xee));
    // Written in place, the file keeps its other name.
    ASSERT_TRUE(make_hard_link(dir / "target", dir / "hard"));
    // Written through one name and read through the other: a program that put a new file in place
    // of "hard" would leave the 0xee bytes under "target".
    EXPECT_EQ(run_program(program.path, {program.source, "hard"}, dir.path()).status, 0);
    EXPECT_EQ(read_bytes(dir / "target"), read_bytes(dir / "plain")) << program.path;
#ifndef _WIN32
    // Filled with old bytes again, or the right output left by the run through the hard link would
    // hide a run that wrote nothing.
    write_bytes(dir / "target", std::vector<std::uint8_t>(100000, 0xee));
    ASSERT_TRUE(make_symbolic_link("target", dir / "link"));
    EXPECT_EQ(run_program(program.path, {program.source, "link"}, dir.path()).status, 0);
    // Removing the link and creating a file under its name would give the right bytes too, but
    // under "link" and not in the target.
    EXPECT_TRUE(is_symbolic_link(dir / "link")) << program.path << ": the link stays a link";
    EXPECT_EQ(read_bytes(dir / "target"), read_bytes(dir / "plain")) << program.path;
#endif
  }
}

TEST(FileSafety, AFailedWriteIsNeverASuccess) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test at run time; what follows is still compiled on Windows.
  GTEST_SKIP() << "Windows has no device that is always full, like /dev/full";
#endif
  // The program is copied because the large round replaces its source bytes. The change lasts for
  // the rest of this copy's rounds, so the small round has to come first.
  for (Program program : programs()) {
    // A small output stays in the stream buffer until the flush before
    // "End", which fails; a large one fails at a block write, and the run
    // stops there.
    for (const bool large : {false, true}) {
      TempDir dir;
      if (large) {
        program.source_bytes = program.takes_quality
                                   ? wav_file(8, 15600, 4000000, Signal(Signal::noise, 15600))
                                   : std::vector<std::uint8_t>(100000, 0x17);
      }
      write_bytes(dir / program.source, program.source_bytes);
      const RunResult r = run_program(program.path, {program.source, "/dev/full"}, dir.path());
      EXPECT_EQ(r.status, 1) << program.path << " " << large;
      const std::string message = "Can't write /dev/full\n";
      // Without this check, an output shorter than the message would make the unsigned subtraction
      // below wrap round, and substr would throw instead of the test failing with a message.
      ASSERT_GE(r.out.size(), message.size());
      EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << program.path;
      EXPECT_EQ(r.out.find("End"), std::string::npos) << program.path << " " << large;
      // zelk stops at the first failed write, not at the end of the data.
      if (large && program.takes_quality) {
        // The length of the report shows where the run stopped: it gains dots as the data goes
        // through, so a short report means an early stop.
        EXPECT_LT(r.out.size(), 800u) << r.out;
      }
    }
  }
}

TEST(FileSafety, ClosedStandardStreamsChangeNoByteOfTheDestination) {
  // Started with 0..2 closed, the source and the destination would get
  // descriptors 0 and 1, and the report would land in the destination each
  // time the buffer of standard output fills: the source is long enough for
  // thousands of dots.
  std::vector<Program> all = programs();
  WavFields fields = pcm_fields(8, 15600, 40000000);
  // The first program in the list is given a WAV source, so programs() has to return zelk first.
  all[0].source_bytes = header_bytes(fields);
  // The resize adds the samples after the header, as many bytes as it declares. 128 is the zero
  // level of unsigned 8-bit samples.
  all[0].source_bytes.resize(wav_header_size + fields.data_size, 128);
  // Silence alone would give a very regular output. Every 997th byte takes the low byte of its own
  // position, and as 997 is 229 modulo 256, an odd step, these bytes run through all 256 values
  // before repeating.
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
    // The status and output of this run are not looked at: with its streams closed, the bytes of
    // the destination are what tells whether the report went astray.
    run_program(program.path, {program.source, "closed"}, dir.path(), closed);
    const auto expected = read_bytes(dir / "normal");
    // Compared as a bool, so that a mismatch names the program without printing any of the bytes.
    EXPECT_TRUE(read_bytes(dir / "closed") == expected) << program.path;
  }
}

TEST(FileSafety, AnExistingWavFileIsNeverZelksDestination) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Given when the source is anything but a.wav: w.pcm holds a WAV file and "codes" has no
    // extension, yet both get the hint. Empty means that the message must end without one.
    std::string hint;  // the command said with the names the other way round, if any
  };
  const std::vector<std::uint8_t> wav = wav_file(8, 22050, 1000, Signal(Signal::sine, 22050));
  // Bytes that do not begin with RIFF, so by its contents this source is no WAV file.
  const std::vector<std::uint8_t> codes(500, 0x17);
  const std::string why =
      ": a WAV file, which zelk does not write over: it writes raw ADPCM, and the file is left "
      "as it was";
  const std::vector<Case> cases = {
      {"zelk *.wav", {"a.wav", "b.wav"}, ""},
      {"a WAV under another name", {"a.wav", "b.out"}, ""},
      {"the names swapped", {"a.pcm", "b.wav"}, "zelk b.wav a.pcm"},
      {"a swapped-looking pair of WAV files", {"w.pcm", "b.wav"}, "zelk b.wav w.pcm"},
      {"an ADPCM source under any name", {"codes", "b.out"}, "zelk b.out codes"},
      {"with a rate and -q", {"-f=7800", "a.wav", "b.wav", "-q"}, ""},
#ifdef ZELK_SNDFILE
      {"with -p", {"a.wav", "b.wav", "-p"}, ""},
#endif
#ifndef _WIN32
      {"through a symbolic link", {"a.wav", "link.pcm"}, ""},
#endif
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_bytes(dir / "a.wav", wav);
    write_bytes(dir / "w.pcm", wav);
    write_bytes(dir / "a.pcm", codes);
    write_bytes(dir / "codes", codes);
    write_bytes(dir / "b.wav", wav);
    write_bytes(dir / "b.out", wav);
#ifndef _WIN32
    ASSERT_TRUE(make_symbolic_link("b.wav", dir / "link.pcm"));
#endif
    // The destination is the second file name. In {"-f=7800", "a.wav", "b.wav", "-q"} an option
    // comes first, which moves it from index 1 to index 2.
    const std::string dest = c.args[c.args[0][0] == '-' ? 2 : 1];
    const RunResult r = run_program(ZELK_PATH, c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, zelk_program().banner + ("Can't create " + dest + "\n")) << c.name;
    EXPECT_EQ(r.err, "zelk: " + dest + why +
                         (c.hint.empty() ? "" : ". With the names the other way round: " + c.hint) +
                         "\n")
        << c.name;
    // Both files are checked whichever was the destination; for link.pcm it is b.wav, the link's
    // target, that would have been written.
    EXPECT_EQ(read_bytes(dir / "b.wav"), wav) << c.name;
    EXPECT_EQ(read_bytes(dir / "b.out"), wav) << c.name;
  }
  // What only begins like one is written over, and zelk-decode writes WAV
  // files over WAV files.
  for (const auto& [program, dest, start] :
       {std::tuple<Program, std::string, std::vector<std::uint8_t>>{
            zelk_program(), "avi.out", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}},
        {zelk_program(), "short.out", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}},
        {zelk_decode_program(), "old.wav", wav}}) {
    // A WAV file starts with RIFF, four bytes of size and WAVE, 12 bytes in all. avi.out has
    // another type in the last four, and short.out ends after 11 bytes, before the E.
    TempDir dir;
    write_bytes(dir / program.source, program.source_bytes);
    write_bytes(dir / dest, start);
    const RunResult r = run_program(program.path, {program.source, dest}, dir.path());
    EXPECT_EQ(r.status, 0) << program.path << " " << dest << ": " << r.out;
    // This shows only that the old bytes are gone; what the output should be is not compared here.
    EXPECT_NE(read_bytes(dir / dest), start) << dest;
  }
}

TEST(FileSafety, EveryFailureSaysTheSystemsReason) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "SOURCE" stands for the program's source
    Prepare setup;
    std::string out;     // the end of standard output
    // Compared in full on POSIX. On Windows the part up to and including the first ": " is used.
    std::string reason;  // "<name>: <reason>" after the program's name, on POSIX
  };
  const std::vector<Case> cases = {
      {"missing source",
       {"nosuch", "b.out"},
       {},
       "Can't open nosuch\n",
       "nosuch: No such file or directory"},
      {"source is a directory",
       {"dir", "b.out"},
       [](const TempDir& d) { make_directory(d / "dir"); },
       "Can't open dir\n",
       "dir: Is a directory"},
      {"no such directory",
       {"SOURCE", "nodir/x.out"},
       {},
       "Can't create nodir/x.out\n",
       "nodir/x.out: No such file or directory"},
      {"destination is a directory",
       {"SOURCE", "dir"},
       [](const TempDir& d) { make_directory(d / "dir"); },
       "Can't create dir\n",
       "dir: Is a directory"},
      {"the source itself",
       {"SOURCE", "SOURCE"},
       {},
       "Can't create SOURCE\n",
       "SOURCE: the source file itself, which would be lost"},
#ifndef _WIN32
      {"a full device",
       {"SOURCE", "/dev/full"},
       {},
       "Can't write /dev/full\n",
       "/dev/full: No space left on device"},
#endif
  };
  for (const Program& program : programs()) {
    for (const Case& c : cases) {
      TempDir dir;
      write_bytes(dir / program.source, program.source_bytes);
      if (c.setup) c.setup(dir);
      // Works on its own copy of the text and replaces the first "SOURCE", 6 characters long. The
      // search minds case, so "SOURCE: the source file itself" becomes "a.wav: the source file
      // itself" with the later word untouched.
      const auto named = [&](std::string text) {
        const std::size_t at = text.find("SOURCE");
        return at == std::string::npos ? text : text.replace(at, 6, program.source);
      };
      std::vector<std::string> args;
      for (const std::string& arg : c.args) args.push_back(named(arg));
      const RunResult r = run_program(program.path, args, dir.path());
      const std::string what = std::string(program.path) + ": " + c.name;
      EXPECT_EQ(r.status, 1) << what;
      const std::string out = named(c.out);
      ASSERT_GE(r.out.size(), out.size()) << what;
      EXPECT_EQ(r.out.substr(r.out.size() - out.size()), out) << what;
      const std::string prefix = std::string(program.takes_quality ? "zelk" : "zelk-decode") + ": ";
#ifdef _WIN32
      // Windows words its reasons in its own way.
      const std::string reason = named(c.reason);
      // For "nosuch: No such file or directory" this leaves "zelk: nosuch: ", so the program and
      // file names are checked and the system's wording is not.
      const std::string start = prefix + reason.substr(0, reason.find(": ") + 2);
      EXPECT_EQ(r.err.substr(0, start.size()), start) << what << ": " << r.err;
      // The first line break must be the last character, which makes the message exactly one line.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
#else
      // Only the first line of standard error is compared. If it has no line break, npos + 1 wraps
      // to 0, the left side is empty and the check fails.
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), prefix + named(c.reason) + "\n") << what;
#endif
    }
  }
}

TEST(FileSafety, AReplacedDestinationKeepsItsPermissionBitsAndLeavesNothingBeside) {
  for (const Program& program : programs()) {
    TempDir dir;
    write_bytes(dir / program.source, program.source_bytes);
    ASSERT_EQ(run_program(program.path, {program.source, "plain"}, dir.path()).status, 0);
    write_bytes(dir / "old", std::vector<std::uint8_t>(100000, 0xee));
    std::error_code error;
    // These bits are 0640. A file newly created under the common umask of 022 would get 0644, so a
    // replacement that forgot to carry the bits over would show.
    const auto bits = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::group_read;
    std::filesystem::permissions(file_path(dir / "old"), bits, error);
    ASSERT_FALSE(error);
    // "old" has no second name, unlike the target of the in-place test, so the program is free to
    // put a new file in its place.
    EXPECT_EQ(run_program(program.path, {program.source, "old"}, dir.path()).status, 0);
    EXPECT_EQ(read_bytes(dir / "old"), read_bytes(dir / "plain")) << program.path;
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(file_path(dir / "old")).permissions(), bits) << program.path;
#endif
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file_path(dir.path()))) {
      names.push_back(entry.path().filename().u8string());
    }
    // A directory iterator gives its entries in no set order, while the comparison below needs
    // one.
    std::sort(names.begin(), names.end());
    // The list must match exactly, so a temporary file left behind would show as a fourth name. It
    // relies on the source's name sorting before "old".
    EXPECT_EQ(names, (std::vector<std::string>{program.source, "old", "plain"})) << program.path;
  }
}

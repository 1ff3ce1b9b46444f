// The care both programs take of the user's files: a refused run leaves an
// existing destination as it was, the source is never the destination under
// any name, the destination is written in place, a failed write is never a
// success, and closed standard streams do not let the report into a file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "format/wav_header.h"
#include "programs.h"

namespace {

using Prepare = std::function<void(const TempDir&)>;

Prepare file(const std::string& name, std::vector<std::uint8_t> bytes) {
  return [name, bytes](const TempDir& d) { write_bytes(d / name, bytes); };
}

}  // namespace

TEST(FileSafety, RefusedRunsLeaveAnExistingDestinationAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::string> args;   // "SOURCE" stands for the program's source
    Prepare setup;                   // replaces the program's source when given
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
         write_bytes(d / "a.pcm", {});
         ASSERT_TRUE(resize_file(d / "a.pcm", max_decodable_size + 1));
       },
       ZELK_DECODE_PATH},
  };
  for (const Program& program : programs()) {
    for (const Case& c : cases) {
      if (c.only_for && std::string(c.only_for) != program.path) continue;
      TempDir dir;
      if (c.setup) {
        c.setup(dir);
      } else {
        write_bytes(dir / program.source, program.source_bytes);
      }
      write_bytes(dir / "b.out", precious);
      std::vector<std::string> args = c.args;
      for (auto& arg : args) {
        if (arg == "SOURCE") arg = program.source;
      }
      const RunResult r = run_program(program.path, args, dir.path());
      EXPECT_EQ(r.status, 1) << program.path << ": " << c.name;
      EXPECT_EQ(read_bytes(dir / "b.out"), precious) << program.path << ": " << c.name;
    }
  }
}

TEST(FileSafety, TheSourceIsNeverItsOwnDestination) {
  struct Case {
    const char* name;
    Prepare setup;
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
      if (c.setup) c.setup(dir);
      if (c.dest == "h") {
        ASSERT_TRUE(make_hard_link(source, dir / "h"));
      }
#ifndef _WIN32
      if (c.dest == "s") {
        ASSERT_TRUE(make_symbolic_link(program.source, dir / "s"));
      }
#endif
      std::string dest = c.dest;
      for (const auto& [from, to] :
           {std::pair<std::string, std::string>{"SOURCE", program.source}, {"{dir}", dir.path()}}) {
        const std::size_t at = dest.find(from);
        if (at != std::string::npos) dest.replace(at, from.size(), to);
      }
      const RunResult r = run_program(program.path, {program.source, dest}, dir.path());
      EXPECT_EQ(r.status, 1) << program.path << ": " << c.name;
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
    ASSERT_EQ(run_program(program.path, {program.source, "plain"}, dir.path()).status, 0);
    // Longer than the output: no old bytes may survive past its end.
    write_bytes(dir / "target", std::vector<std::uint8_t>(100000, 0xee));
    // Written in place, the file keeps its other name.
    ASSERT_TRUE(make_hard_link(dir / "target", dir / "hard"));
    EXPECT_EQ(run_program(program.path, {program.source, "hard"}, dir.path()).status, 0);
    EXPECT_EQ(read_bytes(dir / "target"), read_bytes(dir / "plain")) << program.path;
#ifndef _WIN32
    write_bytes(dir / "target", std::vector<std::uint8_t>(100000, 0xee));
    ASSERT_TRUE(make_symbolic_link("target", dir / "link"));
    EXPECT_EQ(run_program(program.path, {program.source, "link"}, dir.path()).status, 0);
    EXPECT_TRUE(is_symbolic_link(dir / "link")) << program.path << ": the link stays a link";
    EXPECT_EQ(read_bytes(dir / "target"), read_bytes(dir / "plain")) << program.path;
#endif
  }
}

TEST(FileSafety, AFailedWriteIsNeverASuccess) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no device that is always full, like /dev/full";
#endif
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
      ASSERT_GE(r.out.size(), message.size());
      EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << program.path;
      EXPECT_EQ(r.out.find("End"), std::string::npos) << program.path << " " << large;
      // zelk stops at the first failed write, not at the end of the data.
      if (large && program.takes_quality) {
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

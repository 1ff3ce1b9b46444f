// Every buffer and thread a run needs is had before the destination is
// touched: with operator new failing from its Nth call on (a preloaded
// library, tests/failing_allocation.cpp), for every N from the first until
// the run no longer fails, a run of zelk or zelk-decode says "out of
// memory" with status 1 and leaves a destination written in place (a file
// with two links, a symbolic link's target) byte for byte as it was, or it
// converts in full. An allocation after the destination is emptied would
// leave it cut. -q runs on three threads over three rounds of its
// segments, so that a round after the first would show an allocation of
// its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "programs.h"
#include "sanitized.h"

#if defined(__linux__) && defined(ZELK_FAILING_ALLOCATION) && defined(ZELK_FAKE_PROCESSORS) && \
    !defined(ZELK_SANITIZED)

namespace {

struct Case {
  std::vector<std::string> options;
  int cpus;             // as the system reports them to the run
  bool symbolic_link;   // the destination reached by one, else a file with a second link
  bool decode = false;  // zelk-decode, of a.pcm into b.wav
};

// The run of `options` in `dir`, with allocation `fail_from` and every later
// one failing (none when negative).
RunResult run_failing(const TempDir& dir, const Case& c, long long fail_from) {
  std::string command = std::string("LD_PRELOAD='") + ZELK_FAILING_ALLOCATION + " " +
                        ZELK_FAKE_PROCESSORS + "' ZELK_FAKE_CPUS=" + std::to_string(c.cpus);
  if (fail_from >= 0) command += " ZELK_FAIL_ALLOCATION=" + std::to_string(fail_from);
  command += c.decode ? std::string(" exec ") + ZELK_DECODE_PATH + " a.pcm b.wav"
                      : std::string(" exec ") + ZELK_PATH + " a.wav b.pcm";
  for (const std::string& option : c.options) command += " " + option;
  return run_program("/bin/sh", {"-c", command}, dir.path());
}

// Runs the case at every allocation count until it converts.
void fail_at_every_allocation(const Case& c) {
  // 8-bit at the destination's rate: a sample a code. Three threads search
  // rounds of 6 segments of 65536 codes: this is a little over two rounds.
  const std::vector<std::uint8_t> source =
      wav_file(8, 15600, 6 * 65536 * 2 + 40000, Signal(Signal::noisy_sine, 15600));
  const std::string source_name = c.decode ? "a.pcm" : "a.wav";
  const std::string dest_name = c.decode ? "b.wav" : "b.pcm";
  const std::string program = c.decode ? "zelk-decode" : "zelk";
  std::string what = program + " " + source_name + " " + dest_name;
  for (const std::string& option : c.options) what += " " + option;
  what += " seeing " + std::to_string(c.cpus) + " CPUs";
  TempDir dir;
  // The decoder's source: any bytes are a stream.
  write_bytes(dir / source_name,
              c.decode ? std::vector<std::uint8_t>(source.begin() + 44, source.end()) : source);
  ASSERT_EQ(run_failing(dir, c, -1).status, 0) << what;
  const std::vector<std::uint8_t> expected = read_bytes(dir / dest_name);
  std::filesystem::remove(file_path(dir / dest_name));
  // The destination, written in place: a second name for the same file,
  // or the target of a symbolic link.
  write_bytes(dir / "target", precious);
  if (c.symbolic_link) {
    std::filesystem::create_symlink("target", file_path(dir / dest_name));
  } else {
    std::filesystem::create_hard_link(file_path(dir / "target"), file_path(dir / dest_name));
  }
  long long failing = 0;
  for (;; ++failing) {
    ASSERT_LT(failing, 100000) << what << ": never converts";
    const RunResult r = run_failing(dir, c, failing);
    const std::string at = what + ", allocation " + std::to_string(failing) + " failing";
    if (r.status == 0) {
      EXPECT_TRUE(read_bytes(dir / "target") == expected) << at;
      break;
    }
    ASSERT_EQ(r.status, 1) << at << ": " << r.err;
    const std::string line = program + ": out of memory\n";
    ASSERT_GE(r.err.size(), line.size()) << at << ": " << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << at;
    ASSERT_EQ(read_bytes(dir / "target"), precious) << at;
  }
  // More than a handful: the run's own buffers, -q's encoders and threads
  // among them, were each refused in turn.
  EXPECT_GT(failing, 10) << what;
}

}  // namespace

TEST(AllocationFailure, TheDefaultEncoderHasAllBeforeTheDestination) {
  fail_at_every_allocation({{}, 1, false});
}

TEST(AllocationFailure, TheSearchOnOneThreadHasAllBeforeTheDestination) {
  fail_at_every_allocation({{"-q"}, 1, true});
}

TEST(AllocationFailure, TheSearchOnThreeThreadsHasAllBeforeTheDestination) {
  fail_at_every_allocation({{"-q"}, 3, false});
}

TEST(AllocationFailure, TheDecoderHasAllBeforeTheDestination) {
  fail_at_every_allocation({{}, 1, true, true});
}

#if defined(ZELK_SNDFILE)
// The source read ahead on a thread of its own, and resampled.
TEST(AllocationFailure, APreparedSourceHasAllBeforeTheDestination) {
  fail_at_every_allocation({{"-p", "-f=15625"}, 1, true});
  fail_at_every_allocation({{"-p", "-q"}, 3, false});
}
#endif

#endif

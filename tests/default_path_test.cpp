// zelk converts a regular WAV file on two threads where it may run on two
// processors, and on one thread where it may run on one: the same standard
// output, standard error, destination and status either way, for a source
// that converts, one whose data ends before its header said, and a
// destination that fills up; and where the second thread cannot be had.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "wav_fixture.h"

#if defined(__linux__) && defined(ZELK_FAKE_PROCESSORS) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
namespace {

struct Seen {
  RunResult run;
  std::vector<std::uint8_t> dest;
  bool operator==(const Seen& o) const {
    return run.status == o.run.status && run.out == o.run.out && run.err == o.run.err &&
           dest == o.dest;
  }
};

// zelk in `dir` with the system reporting `cpus` CPUs, and giving no thread
// when `no_threads`; its destination `dest`.
Seen run_seeing_cpus(const TempDir& dir, const std::vector<std::string>& args,
                     const std::string& dest, int cpus, bool no_threads = false) {
  setenv("LD_PRELOAD", ZELK_FAKE_PROCESSORS, 1);
  setenv("ZELK_FAKE_CPUS", std::to_string(cpus).c_str(), 1);
  if (no_threads) setenv("ZELK_NO_THREADS", "1", 1);
  Seen seen;
  seen.run = run_program(ZELK_PATH, args, dir.path());
  unsetenv("LD_PRELOAD");
  unsetenv("ZELK_FAKE_CPUS");
  unsetenv("ZELK_NO_THREADS");
  if (dest.rfind("/dev/", 0) != 0 && exists(dir / dest)) seen.dest = read_bytes(dir / dest);
  return seen;
}

}  // namespace

TEST(DefaultPath, OneProcessorOrTwoGiveTheSameRun) {
  TempDir dir;
  // More than two batches of the two threads' (2^19 codes each).
  write_bytes(dir / "s16.wav", wav_file(16, 44100, 1500000, Signal(Signal::noisy_sine, 44100)));
  write_bytes(dir / "s8.wav", wav_file(8, 22050, 2000000, Signal(Signal::noise, 22050)));
  // A data chunk that ends 3 MB before its header says.
  std::vector<std::uint8_t> cut = wav_file(16, 44100, 3000000, Signal(Signal::chirp, 44100));
  cut.resize(cut.size() - 3000000);
  write_bytes(dir / "cut.wav", cut);
  struct Case {
    std::vector<std::string> args;
    std::string dest;
    int status;
  };
  const Case cases[] = {
      {{"s16.wav", "a.pcm"}, "a.pcm", 0}, {{"s16.wav", "b.pcm", "-f=44100"}, "b.pcm", 0},
      {{"s8.wav", "c.pcm"}, "c.pcm", 0},  {{"s8.wav", "d.pcm", "-f=3906"}, "d.pcm", 0},
      {{"cut.wav", "e.pcm"}, "e.pcm", 1}, {{"s16.wav", "/dev/full", "-f=44100"}, "/dev/full", 1},
  };
  for (const Case& c : cases) {
    const Seen one = run_seeing_cpus(dir, c.args, c.dest, 1);
    EXPECT_EQ(one.run.status, c.status) << c.args[0] << " " << c.dest << ": " << one.run.out;
    EXPECT_EQ(one.dest.empty(), c.status != 0) << c.args[0];
    for (const int cpus : {2, 15}) {
      EXPECT_TRUE(run_seeing_cpus(dir, c.args, c.dest, cpus) == one)
          << c.args[0] << " " << c.dest << " on " << cpus << " CPUs";
    }
    // Two CPUs, but no second thread to be had: all on one.
    EXPECT_TRUE(run_seeing_cpus(dir, c.args, c.dest, 2, true) == one)
        << c.args[0] << " " << c.dest << " without threads";
  }
}
#endif

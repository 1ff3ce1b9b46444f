// -q's memory has a bound whatever the number of CPUs: the threads of the
// search are as many as its memory budget holds, and a run stays under
// 32 MiB at its peak even where the system reports 256 CPUs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "encode/parallel_search.h"
#include "wav_fixture.h"

#if defined(__linux__) && defined(ZELK_FAKE_PROCESSORS)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

TEST(SearchMemory, ThreadsAreBoundedByTheBudget) {
  const std::size_t most = bounded_search_threads(100000);
  EXPECT_GE(most, 8u);
  EXPECT_LE(most * search_memory_per_thread(), search_memory_budget);
  EXPECT_GT((most + 1) * search_memory_per_thread(), search_memory_budget);
  for (const std::size_t processors : {std::size_t{256}, std::size_t{64}, most + 1}) {
    EXPECT_EQ(bounded_search_threads(processors), most) << processors;
  }
  EXPECT_EQ(bounded_search_threads(0), 1u);
  EXPECT_EQ(bounded_search_threads(1), 1u);
  EXPECT_EQ(bounded_search_threads(4), 4u);
  // Longer segments take more a thread: fewer threads.
  ParallelSettings longer;
  longer.segment *= 4;
  EXPECT_LT(bounded_search_threads(256, longer), most);
}

#if defined(__linux__) && defined(ZELK_FAKE_PROCESSORS) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
namespace {

struct Peak {
  int status = -1;
  long kibibytes = 0;  // the peak resident set
};

// Runs zelk in `dir` with the system reporting `cpus` CPUs, and gives its peak
// resident set.
Peak run_seeing_cpus(const std::string& dir, const std::vector<std::string>& args, int cpus) {
  std::vector<std::string> env_strings = {std::string("LD_PRELOAD=") + ZELK_FAKE_PROCESSORS,
                                          "ZELK_FAKE_CPUS=" + std::to_string(cpus)};
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_strings = {ZELK_PATH};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, ZELK_PATH, &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  Peak peak;
  if (spawned != 0) return peak;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return peak;
  peak.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  peak.kibibytes = usage.ru_maxrss;
  return peak;
}

}  // namespace

TEST(SearchMemory, APeakUnder32MiBWhereTheSystemReports256Cpus) {
  // More samples than a round of the bounded threads holds, so that every
  // buffer of the round is filled: 16-bit, 3 million frames.
  TempDir dir;
  write_bytes(dir / "a.wav", wav_file(16, 15625, 3000000, Signal(Signal::noisy_sine, 15625)));
  const Peak peak = run_seeing_cpus(dir.path(), {"a.wav", "a.pcm", "-f=15625", "-q"}, 256);
  ASSERT_EQ(peak.status, 0);
  EXPECT_LE(peak.kibibytes, 32 * 1024);
  EXPECT_EQ(read_bytes(dir / "a.pcm").size(), 1500000u);
}
#endif

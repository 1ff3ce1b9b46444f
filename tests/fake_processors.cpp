// Preloaded into a program (LD_PRELOAD) to make it see as many CPUs as
// $ZELK_FAKE_CPUS says (256 when unset) in its affinity, as on a large
// machine: what -q's thread count is judged from.
#include <sched.h>

#include <cstdlib>
#include <cstring>

extern "C" int sched_getaffinity(pid_t, std::size_t size, cpu_set_t* set) {
  const char* text = std::getenv("ZELK_FAKE_CPUS");
  const long count = text != nullptr ? std::strtol(text, nullptr, 10) : 256;
  std::memset(set, 0, size);
  for (long i = 0; i < count && static_cast<std::size_t>(i) < size * 8; ++i) {
    CPU_SET_S(static_cast<std::size_t>(i), size, set);
  }
  return 0;
}

// Preloaded into a program (LD_PRELOAD) to make it see as many CPUs as
// $ZELK_FAKE_CPUS says (256 when unset) in its affinity, as on a large
// machine: what -q's thread count is judged from. With $ZELK_NO_THREADS set,
// no thread can be started either, as where the system has none left.
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>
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

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  if (std::getenv("ZELK_NO_THREADS") != nullptr) return EAGAIN;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return create(thread, attributes, start, argument);
}

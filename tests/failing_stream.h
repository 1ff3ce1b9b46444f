// An input stream for fault tests: `good` readable bytes, then a read that
// fails with an I/O error or, when `fail` is false, the end of the file.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>

struct FailingSource {
  std::size_t good;
  bool fail = true;
};

inline std::FILE* failing_stream(FailingSource* source) {
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buf, std::size_t size) -> ssize_t {
    auto* s = static_cast<FailingSource*>(cookie);
    if (s->good == 0) {
      if (!s->fail) return 0;
      errno = EIO;
      return -1;
    }
    const std::size_t n = std::min(size, s->good);
    std::fill(buf, buf + n, 0x17);
    s->good -= n;
    return static_cast<ssize_t>(n);
  };
  std::FILE* f = fopencookie(source, "rb", io);
  std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

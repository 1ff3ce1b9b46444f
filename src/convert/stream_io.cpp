/*
 * Copies bytes out of memory, or passes on another reader's bytes up to a limit, after which
 * count_rest() drains and counts what follows.
 */
#include "convert/stream_io.h"

#include <algorithm>
#include <cstring>

std::size_t MemoryReader::read(std::uint8_t* into, std::size_t size) {
  const std::size_t n = std::min(size, left_);
  if (n > 0) std::memcpy(into, at_, n);
  at_ += n;
  left_ -= n;
  return n;
}

std::size_t LimitedReader::read(std::uint8_t* into, std::size_t size) {
  const auto asked = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
  const std::size_t got = asked > 0 ? reader_.read(into, asked) : 0;
  taken_ += got;
  left_ -= got;
  // Compared with `asked`, not `size`: with 2 bytes left, a read of 8 that gets those 2 is a
  // normal end.
  if (got < asked) ended_early_ = true;
  return got;
}

std::uint64_t LimitedReader::count_rest() {
  if (ended_early_ || left_ > 0) return 0;
  std::uint8_t buffer[16384];
  std::uint64_t count = 0;
  for (;;) {
    const std::size_t got = reader_.read(buffer, sizeof buffer);
    count += got;
    if (got < sizeof buffer) return count;
  }
}

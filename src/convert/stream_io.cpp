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

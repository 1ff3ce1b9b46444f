#include "encode/greedy_in_lanes.h"

#include <algorithm>
#include <cassert>

namespace {

// The AVX2 lanes work in 16 bits and assume samples on the 12-bit scale.
[[maybe_unused]] bool on_the_scale(const Sample* samples, std::size_t count) {
  return std::all_of(samples, samples + count, [](Sample x) { return x >= 0 && x <= max_sample; });
}

}  // namespace

std::size_t GreedyInLanes::encode(const Sample* samples, std::size_t count, std::uint8_t* codes) {
  assert(on_the_scale(samples, count));
  const std::size_t pairs = count / 2;
  if (bytes_.size() < pairs) bytes_.resize(pairs);
  lanes_.encode(samples, 2 * pairs, bytes_.data());
  for (std::size_t i = 0; i < pairs; ++i) {
    codes[2 * i] = bytes_[i] & 15u;
    codes[2 * i + 1] = static_cast<std::uint8_t>(bytes_[i] >> 4);
  }
  if (count % 2) codes[count - 1] = lanes_.encode_one(samples[count - 1]);
  return count;
}

std::size_t GreedyInLanes::encode_packed(const Sample* samples, std::size_t count,
                                         CodePacker& packer, std::uint8_t* out) {
  assert(on_the_scale(samples, count));
  std::size_t i = 0;
  std::size_t written = 0;
  // A code pending from before completes the first byte; the lanes then
  // start on a byte boundary, and an odd code left at the end is pending.
  if (count > 0 && !packer.at_byte_start()) {
    written += packer.pack_one(lanes_.encode_one(samples[i++]), out);
  }
  const std::size_t pairs = (count - i) / 2;
  lanes_.encode(samples + i, 2 * pairs, out + written);
  packer.count_pairs(pairs);
  written += pairs;
  i += 2 * pairs;
  if (i < count) written += packer.pack_one(lanes_.encode_one(samples[i]), out + written);
  return written;
}

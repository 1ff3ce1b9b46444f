#include "encode/greedy_in_lanes.h"

#include <algorithm>
#include <cassert>

namespace {

// The AVX2 lanes work in 16 bits and assume samples on the 12-bit scale.
[[maybe_unused]] bool on_the_scale(const Sample* samples, std::size_t count) {
  return std::all_of(samples, samples + count, [](Sample x) { return x >= 0 && x <= max_sample; });
}

}  // namespace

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

// Packing codes into the stream's bytes: two codes to a byte, the earlier
// in bits 0..3. A code whose partner has not come yet waits in the packer,
// so a stream packed in pieces has the bytes of one packed whole; a last
// unpaired code is never written.
#pragma once

#include <cstddef>
#include <cstdint>

class CodePacker {
 public:
  // Codes packed so far; when odd, the last of them is pending.
  std::uint64_t codes() const { return codes_; }
  bool at_byte_start() const { return (codes_ & 1) == 0; }
  std::uint8_t pending() const { return pending_; }

  // Packs `count` codes (0..15) and writes the bytes they complete to `out`,
  // at most (count + 1) / 2 of them; returns how many.
  std::size_t pack(const std::uint8_t* codes, std::size_t count, std::uint8_t* out) {
    std::size_t i = 0;
    std::size_t written = 0;
    if (count > 0 && !at_byte_start()) {
      out[written++] = static_cast<std::uint8_t>(pending_ | codes[i++] << 4);
    }
    for (; i + 1 < count; i += 2) {
      out[written++] = static_cast<std::uint8_t>(codes[i] | codes[i + 1] << 4);
    }
    if (i < count) pending_ = codes[i];
    codes_ += count;
    return written;
  }

  // Packs one code; returns the bytes completed in `out` (0 or 1).
  std::size_t pack_one(std::uint8_t code, std::uint8_t* out) {
    const bool completes = !at_byte_start();
    if (completes) {
      out[0] = static_cast<std::uint8_t>(pending_ | code << 4);
    } else {
      pending_ = code;
    }
    ++codes_;
    return completes ? 1 : 0;
  }

  // Counts `pairs` bytes that an encoder packed itself, from a byte start.
  void count_pairs(std::size_t pairs) { codes_ += 2 * std::uint64_t{pairs}; }

 private:
  std::uint64_t codes_ = 0;
  std::uint8_t pending_ = 0;
};

#include "run/prepared_source.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t frames_a_block = 4096;

}  // namespace

SourceFormat prepared_format(std::uint64_t frames, std::uint32_t source_rate,
                             std::uint32_t dest_rate) {
  const std::uint64_t samples = Preparation::samples_for(frames, source_rate, dest_rate);
  // A RIFF size is 32 bits, 36 of them before the data's bytes.
  constexpr std::uint64_t most = 0xffffffffu - 36 - 1;
  SourceFormat format;
  format.data_size = static_cast<std::uint32_t>(std::min(samples, most / 2) * 2);
  format.channels = 1;
  format.source_rate = dest_rate;
  format.block_align = 2;
  format.bits = 16;
  format.shift = 12 - 16;
  return format;
}

PreparedReader::PreparedReader(FrameSource& source, std::uint32_t dest_rate, PreparedSink* tee)
    : source_(source),
      tee_(tee),
      channels_(source.info().channels),
      preparation_(source.info().rate, dest_rate, channels_, *this),
      block_(source.info().samples, frames_a_block, channels_) {
  // What one block of frames gives at most, had before the run writes: the
  // samples of its frames and of the 64 periods of the lower rate the
  // filter looks ahead (with room to spare), and the stage's block held
  // back before them; no more than the whole source gives.
  const FrameSourceInfo& info = source.info();
  const std::uint64_t frames =
      std::min<std::uint64_t>(frames_a_block, std::max(info.frames, info.stated_frames)) + 128;
  bytes_.reserve(2 *
                 static_cast<std::size_t>(Preparation::samples_for(frames, info.rate, dest_rate) +
                                          128 + 2 * Preparation::block));
}

bool PreparedReader::take(const std::int16_t* samples, std::size_t count) {
  if (tee_ != nullptr && !tee_->take(samples, count)) return false;
  const std::size_t start = bytes_.size();
  bytes_.resize(start + 2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto sample = static_cast<std::uint16_t>(samples[i]);
    bytes_[start + 2 * i] = static_cast<std::uint8_t>(sample & 0xff);
    bytes_[start + 2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
  }
  return true;
}

bool PreparedReader::pull() {
  if (ended_) return false;
  const std::size_t got = block_.read_from(source_);
  frames_read_ += got;
  if (source_.failed()) {
    failed_ = true;
    ended_ = true;
    return false;
  }
  bool pushed = true;
  if (got > 0) {
    pushed = block_.visit([&](const auto* frames) { return preparation_.push(frames, got); });
  }
  if (got < frames_a_block) {
    ended_ = true;
    pushed = preparation_.finish() && pushed;
  }
  // The stage refuses only rates and channels the run has not let through.
  if (!pushed) failed_ = true;
  return pushed;
}

std::size_t PreparedReader::read(std::uint8_t* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (at_ == bytes_.size()) {
      bytes_.clear();
      at_ = 0;
      if (!pull() && bytes_.empty()) break;
      if (failed_) return done;
      continue;
    }
    const std::size_t part = std::min(size - done, bytes_.size() - at_);
    std::memcpy(into + done, bytes_.data() + at_, part);
    at_ += part;
    done += part;
  }
  return done;
}

// -q in the page on several workers. The conversion gives this encoder its
// samples as it would the search; it passes their targets on to the page
// (`give`), whose workers search the stream in segments, as the command
// line's threads do (encode/parallel_search.h, web/worker/parallel_search.js),
// and hand back the codes of the one search, with its state where they end
// (deliver()). The codes are packed as they come; a chunk counts as done
// once its codes are packed. What the workers have not searched when the
// stream ends (the last chunk, which the page holds back until they are
// done, or all of it) is searched here, from the last state handed back:
// the codes are those of one search in every case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "encode/code_encoder.h"
#include "encode/search_encoder.h"

class RelayedSearch final : public CodeEncoder {
 public:
  // Given the targets (the samples - mid_scale) in order, as they come.
  using Give = void (*)(const std::int16_t* targets, std::size_t count);
  explicit RelayedSearch(Give give) : give_(give) {}

  // The most codes packed at once: the page holds the conversion back
  // before it gives more than a quarter of it of targets whose codes have
  // not come back, so that those come back to be packed in one step.
  static constexpr std::size_t most_held = std::size_t{1} << 24;

  std::size_t encode_packed(const Sample* samples, std::size_t count, CodePacker& packer,
                            std::uint8_t* out) override;
  std::size_t finish_packed(CodePacker& packer, std::uint8_t* out) override;
  std::size_t settle_packed(CodePacker& packer, std::uint8_t* out) override;
  std::size_t max_held() const override { return most_held; }
  // Every chunk at once, so that the page has each chunk's targets as soon
  // as it is read.
  std::size_t batch_samples() const override { return 1; }
  // The codes before the last state handed back are packed or wait only
  // for later targets, once all those handed back are packed.
  std::uint64_t settled() const override {
    return codes_next_ == codes_.size() ? state_at_ : packed_;
  }

  // The codes of the one search after those handed back so far, and its
  // state after the first `position` targets, where they end. False when
  // they do not follow on (the words name no state, or the codes do not
  // reach where the state's undecided codes start).
  bool deliver(const std::uint8_t* codes, std::size_t count, const std::int32_t* words,
               std::size_t word_count, std::uint64_t position);

  // Targets given whose codes have not come back.
  std::uint64_t held() const { return given_ - codes_end_; }

 private:
  std::size_t pack(CodePacker& packer, std::uint8_t* out, std::size_t most);
  // Searches here the targets given past the last state handed back.
  void search_rest();

  Give give_;
  // From stream position state_at_ on, in blocks: each is freed once the
  // codes handed back have passed it, and its room serves the next. The
  // targets of most of the stream are held at once; a vector would grow by
  // copies, and the pages each touched stay in the module's memory, which
  // never shrinks.
  std::deque<std::int16_t> targets_;
  std::vector<std::int16_t> piece_;  // the last chunk's, as given to the page
  std::uint64_t given_ = 0;
  SearchState state_;  // of the one search after state_at_ targets
  std::uint64_t state_at_ = 0;
  bool has_state_ = false;
  std::vector<std::uint8_t> codes_;  // handed back or searched here, from codes_next_ on not packed
  std::size_t codes_next_ = 0;
  std::uint64_t codes_end_ = 0;  // the stream position after the last of codes_
  std::uint64_t packed_ = 0;
  std::unique_ptr<SearchEncoder> rest_;
};

#include "encode/lane_encoder.h"

#include <algorithm>
#include <cstring>

namespace {

// A lane that is not the first starts from the sample at its start and the
// smallest step. Starting at step index 16 instead made no measurable
// difference to how many stretches were kept.
constexpr std::int16_t guessed_index = 0;

// The longest pause after failed tries, in blocks.
constexpr std::size_t longest_pause = 64;

// Keeping the history at every pair of codes slows the reference loop, and
// less the sparser it is kept; at every 32nd code the cost is too small to
// measure (bench/README.md). So it is kept at every 32nd code, where a
// repeat is then found once the state recurs at a distance that is a
// multiple of 32 codes; except in the probe at the start of a block the
// lanes would take, after a block that had repeats: there the first `probe`
// codes are encoded one at a time with the history at every pair, enough for
// the cycles of states seen on tones of a few hundred hertz (two or three
// periods of the samples), and 0.4% of a block of 2^20 codes.
constexpr std::size_t sparse_watch = 32;
constexpr std::size_t probe = 4096;

// Four bytes, least significant first, whatever the host's byte order.
void put_word(std::uint8_t* out, std::uint32_t word) {
  out[0] = static_cast<std::uint8_t>(word);
  out[1] = static_cast<std::uint8_t>(word >> 8);
  out[2] = static_cast<std::uint8_t>(word >> 16);
  out[3] = static_cast<std::uint8_t>(word >> 24);
}

}  // namespace

namespace lanes {

void lockstep_portable(Lockstep& pass) {
  const std::size_t n = pass.lanes;
  std::vector<GreedyStep> lanes;
  lanes.reserve(n);
  for (std::size_t l = 0; l < n; ++l) {
    lanes.emplace_back(AdpcmState{static_cast<std::int16_t>(pass.predictor[l]),
                                  static_cast<std::int16_t>(pass.index[l])});
  }
  const auto save = [&](std::size_t c) {
    std::int16_t* saved = pass.checkpoints + c * 2 * n;
    for (std::size_t l = 0; l < n; ++l) {
      const AdpcmState state = lanes[l].state();
      saved[l] = state.predictor;
      saved[n + l] = state.step_index;
    }
  };
  // Four lanes at a time, eight codes each, their states in locals: four
  // independent chains overlap, and nothing goes through memory in between.
  constexpr std::size_t group = 4;
  for (std::size_t t = 0; t < pass.steps; t += 8) {
    if (t % checkpoint_every == 0) save(t / checkpoint_every);
    for (std::size_t g = 0; g < n; g += group) {
      GreedyStep e0 = lanes[g];
      GreedyStep e1 = lanes[g + 1];
      GreedyStep e2 = lanes[g + 2];
      GreedyStep e3 = lanes[g + 3];
      const Sample* x0 = pass.samples + pass.first[g] + t;
      const Sample* x1 = pass.samples + pass.first[g + 1] + t;
      const Sample* x2 = pass.samples + pass.first[g + 2] + t;
      const Sample* x3 = pass.samples + pass.first[g + 3] + t;
      std::uint32_t w0 = 0;
      std::uint32_t w1 = 0;
      std::uint32_t w2 = 0;
      std::uint32_t w3 = 0;
      for (std::size_t j = 0; j < 8; ++j) {
        w0 |= std::uint32_t{e0.encode(x0[j])} << (4 * j);
        w1 |= std::uint32_t{e1.encode(x1[j])} << (4 * j);
        w2 |= std::uint32_t{e2.encode(x2[j])} << (4 * j);
        w3 |= std::uint32_t{e3.encode(x3[j])} << (4 * j);
      }
      lanes[g] = e0;
      lanes[g + 1] = e1;
      lanes[g + 2] = e2;
      lanes[g + 3] = e3;
      const std::uint32_t words[group] = {w0, w1, w2, w3};
      for (std::size_t l = 0; l < group; ++l) {
        if (g + l == 0 || t >= pass.warmup) {
          put_word(pass.out + (pass.first[g + l] + t) / 2, words[l]);
        }
      }
    }
  }
  save(pass.steps / checkpoint_every);
}

}  // namespace lanes

namespace {

// out[i] = out[i - period] for i in [begin, end), the bytes from begin - period
// on repeating: the copies double, each from as far back as the bytes so far
// repeat.
void repeat_bytes(std::uint8_t* out, std::size_t begin, std::size_t period, std::size_t end) {
  std::size_t span = period;
  while (begin < end) {
    const std::size_t n = std::min(span, end - begin);
    std::memcpy(out + begin, out + begin - span, n);
    begin += n;
    span += n;
  }
}

// The number of samples from q on, a whole number of `period`s, that repeat
// those `period` before them, up to `limit`; and in `differs`, the first
// sample after them that differs from the one `period` before it (or limit).
std::size_t repeating(const Sample* samples, std::size_t q, std::size_t period, std::size_t limit,
                      std::size_t& differs) {
  // Blocks of whole periods, at least a few thousand samples; the first
  // block that differs is tried a period at a time.
  const std::size_t block = period * std::max<std::size_t>(1, 2048 / period);
  std::size_t end = q;
  const auto same = [&](std::size_t from, std::size_t n) {
    return std::memcmp(samples + from, samples + from - period, n * sizeof(Sample)) == 0;
  };
  while (end + block <= limit && same(end, block)) end += block;
  while (end + period <= limit && same(end, period)) end += period;
  const Sample* stop = samples + std::min(limit, end + period);
  differs = static_cast<std::size_t>(
      std::mismatch(samples + end, stop, samples + end - period).first - samples);
  return end - q;
}

}  // namespace

std::size_t encode_one_at_a_time(const Sample* samples, std::size_t from, std::size_t to,
                                 std::size_t limit, AdpcmState& state, std::uint8_t* out,
                                 StateHistory& history, std::size_t watch_every) {
  GreedyStep encoder(state);
  const std::size_t watch_mask = watch_every - 1;
  // Positions are kept in 32 bits, and a repeat starts at least 8 samples
  // before `limit` (the samples that are compared first).
  const std::size_t watched = std::min<std::size_t>(limit, UINT32_MAX);
  std::size_t q = from;
  while (q < to) {
    // Pairs up to the next position where the history is kept.
    const std::size_t stop = std::min(to, (q | watch_mask) + 1);
    while (q < stop) {
      const AdpcmState before = encoder.state();
      const Sample x = samples[q];
      const std::uint8_t low = encoder.encode(x);
      const std::uint8_t high = encoder.encode(samples[q + 1]);
      const auto pair = static_cast<std::uint8_t>(low | high << 4);
      out[q / 2] = pair;
      q += 2;
      if (samples[q - 1] == x) {
        const AdpcmState after = encoder.state();
        if (after.predictor == before.predictor && after.step_index == before.step_index) {
          // A constant input brought the state back: the pair repeats while the input stays.
          std::size_t end = q;
          while (end < limit && samples[end] == x && samples[end + 1] == x) end += 2;
          std::memset(out + q / 2, pair, (end - q) / 2);
          history.repeated += end - q;
          q = end;
        }
      }
    }
    if ((q & watch_mask) != 0 || q + 8 > watched || q < history.quiet_until) continue;
    const AdpcmState after = encoder.state();
    const std::uint64_t tag = history.tag(after);
    std::uint64_t& slot = history.slot(tag, samples + q);
    const std::uint64_t seen = slot;
    slot = tag | q;
    const std::size_t earlier = static_cast<std::uint32_t>(seen);
    if ((seen ^ tag) >> 32 == 0 &&
        std::memcmp(samples + q, samples + earlier, 8 * sizeof(Sample)) == 0) {
      // The state at q is the state at the position seen: the codes repeat for
      // as long as the samples do, and whole periods of them leave the state as it is.
      const std::size_t period = q - earlier;
      std::size_t differs = 0;
      const std::size_t run = repeating(samples, q, period, limit, differs);
      // No repeat is looked for again before the samples differ: each
      // look would compare the same samples up to there again, and a
      // stretch repeated once with a change near its end could cost time
      // growing with the square of its length.
      history.quiet_until = differs;
      if (run > 0) {
        repeat_bytes(out, q / 2, period / 2, (q + run) / 2);
        history.repeated += run;
        q += run;
      }
    }
  }
  state = encoder.state();
  return q;
}

LaneEncoder::LaneEncoder(EncodePath path, const AdpcmState& start, std::size_t warmup)
    : lanes_(path == EncodePath::portable || path == EncodePath::avx2 ||
             path == EncodePath::avx512 || (path == EncodePath::automatic && cpu_has_avx2())),
      kernels_(&kernels_for(path)),
      state_(start),
      warmup_(std::max(warmup / lanes::checkpoint_every, std::size_t{1}) *
              lanes::checkpoint_every) {}

void LaneEncoder::reserve(std::size_t count) {
  // As encode_in_lanes() sizes them: a checkpoint every checkpoint_every
  // steps, of the warm-up and one lane's stretch.
  const std::size_t lane_count = kernels_->lanes;
  if (!lanes_ || lane_count == 0) return;
  checkpoints_.reserve(((warmup_ + count / lane_count) / lanes::checkpoint_every + 1) * 2 *
                       lane_count);
}

std::uint8_t LaneEncoder::encode_one(Sample x) {
  ++counts_.single;
  return greedy_step(state_, x);
}

void LaneEncoder::encode(const Sample* samples, std::size_t count, std::uint8_t* out) {
  // Below this the stretches would be shorter than their warm-up.
  const std::size_t fewest = warmup_ * (kernels_->lanes + 1);
  history_.new_block();
  const std::uint64_t repeated = history_.repeated;
  // (and lane positions are 32-bit)
  if (!lanes_ || count < fewest || count > UINT32_MAX || pause_ > 0) {
    if (lanes_ && count >= fewest && pause_ > 0) --pause_;
    encode_one_at_a_time(samples, 0, count, count, state_, out, history_, sparse_watch);
    counts_.single += count;
  } else {
    // A first stretch one code at a time: on exactly periodic input a repeat
    // found there can carry the rest of the block, faster than the lanes.
    // Only after a block that had repeats (or first): where nothing
    // repeated, the lanes take the block whole, and periodic input that
    // starts there is found by the repairs, so that the next block probes.
    const std::size_t probed = probe_next_
                                   ? encode_one_at_a_time(samples, 0, std::min(probe, warmup_),
                                                          count, state_, out, history_, 2)
                                   : 0;
    counts_.single += probed;
    if (count - probed >= fewest) {
      encode_in_lanes(samples + probed, count - probed, out + probed / 2);
    } else {
      encode_one_at_a_time(samples, probed, count, count, state_, out, history_, sparse_watch);
      counts_.single += count - probed;
    }
  }
  counts_.repeated += history_.repeated - repeated;
  probe_next_ = history_.repeated != repeated;
}

void LaneEncoder::encode_in_lanes(const Sample* samples, std::size_t count, std::uint8_t* out) {
  using lanes::checkpoint_every;
  const std::size_t lane_count = kernels_->lanes;
  const std::size_t warmup = warmup_;
  // Lane 0 starts from the true state at sample 0 and needs no warm-up, so
  // it covers its own stretch and the warm-up's length before it; lane l
  // warms up on [l * length, warmup + l * length) and writes the next
  // `length` codes. What is left after the last lane is encoded one code at
  // a time.
  history_.new_block();  // positions from here on are counted from `samples`
  const std::size_t length = (count - warmup) / lane_count / checkpoint_every * checkpoint_every;
  const std::size_t steps = warmup + length;
  const std::size_t saved = steps / checkpoint_every + 1;
  checkpoints_.resize(saved * 2 * lane_count);

  lanes::Lockstep pass{};
  pass.samples = samples;
  pass.out = out;
  pass.steps = steps;
  pass.warmup = warmup;
  pass.lanes = lane_count;
  pass.checkpoints = checkpoints_.data();
  for (std::size_t l = 0; l < lane_count; ++l) {
    pass.first[l] = static_cast<std::uint32_t>(l * length);
    pass.predictor[l] = l == 0 ? state_.predictor : samples[l * length];
    pass.index[l] = l == 0 ? state_.step_index : guessed_index;
  }
  kernels_->lockstep(pass);

  const auto lane_state = [&](std::size_t c, std::size_t l) {
    const std::int16_t* at = checkpoints_.data() + c * 2 * lane_count;
    return AdpcmState{at[l], at[lane_count + l]};
  };
  const auto same = [](const AdpcmState& a, const AdpcmState& b) {
    return a.predictor == b.predictor && a.step_index == b.step_index;
  };
  // The true codes, from the start of lane 1's stretch: where the true state
  // at one of a lane's checkpoints in its stretch equals the lane's own
  // state there, the lane's codes up to the end of its stretch are the true
  // codes; elsewhere the reference loop encodes them, a checkpoint at a time
  // (a repeat of earlier codes may carry it further).
  const std::size_t last = saved - 1;
  const std::size_t tail = warmup + lane_count * length;
  AdpcmState truth = lane_state(last, 0);
  std::size_t repaired = 0;
  for (std::size_t at = warmup + length; at < tail;) {
    const std::size_t l = (at - warmup) / length;
    if (at % checkpoint_every == 0 &&
        same(lane_state((at - l * length) / checkpoint_every, l), truth)) {
      truth = lane_state(last, l);
      at = warmup + (l + 1) * length;
      continue;
    }
    const std::size_t next = (at / checkpoint_every + 1) * checkpoint_every;
    const std::size_t end =
        encode_one_at_a_time(samples, at, next, tail, truth, out, history_, sparse_watch);
    repaired += end - at;
    at = end;
  }
  encode_one_at_a_time(samples, tail, count, count, truth, out, history_, sparse_watch);
  state_ = truth;

  counts_.kept += tail - repaired;
  counts_.repaired += repaired;
  counts_.single += count - tail;
  // Lanes that keep needing repairs cost more than one code at a time.
  if (2 * repaired > count) {
    pause_ = next_pause_;
    next_pause_ = std::min(2 * next_pause_, longest_pause);
  } else {
    next_pause_ = 1;
  }
}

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

// Four bytes, least significant first, whatever the host's byte order.
void put_word(std::uint8_t* out, std::uint32_t word) {
  out[0] = static_cast<std::uint8_t>(word);
  out[1] = static_cast<std::uint8_t>(word >> 8);
  out[2] = static_cast<std::uint8_t>(word >> 16);
  out[3] = static_cast<std::uint8_t>(word >> 24);
}

}  // namespace

bool avx2_available() {
#if defined(__x86_64__) && defined(__GNUC__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

namespace lanes {

void run_scalar(Run& run) {
  constexpr std::size_t n = lane_count;
  std::vector<fast_encoder::Encoder> lanes;
  lanes.reserve(n);
  for (std::size_t l = 0; l < n; ++l) {
    lanes.emplace_back(AdpcmState{static_cast<std::int16_t>(run.predictor[l]),
                                  static_cast<std::int16_t>(run.index[l])});
  }
  const auto save = [&](std::size_t c) {
    std::int16_t* saved = run.checkpoints + c * 2 * n;
    for (std::size_t l = 0; l < n; ++l) {
      const AdpcmState state = lanes[l].state();
      saved[l] = state.predictor;
      saved[n + l] = state.step_index;
    }
  };
  // Four lanes at a time, eight codes each, their states in locals: four
  // independent chains overlap, and nothing goes through memory in between.
  constexpr std::size_t group = 4;
  static_assert(n % group == 0, "whole groups of lanes");
  for (std::size_t t = 0; t < run.steps; t += 8) {
    if (t % checkpoint_every == 0) save(t / checkpoint_every);
    for (std::size_t g = 0; g < n; g += group) {
      fast_encoder::Encoder e0 = lanes[g];
      fast_encoder::Encoder e1 = lanes[g + 1];
      fast_encoder::Encoder e2 = lanes[g + 2];
      fast_encoder::Encoder e3 = lanes[g + 3];
      const Sample* x0 = run.samples + run.first[g] + t;
      const Sample* x1 = run.samples + run.first[g + 1] + t;
      const Sample* x2 = run.samples + run.first[g + 2] + t;
      const Sample* x3 = run.samples + run.first[g + 3] + t;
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
        if (g + l == 0 || t >= run.warmup) put_word(run.out + (run.first[g + l] + t) / 2, words[l]);
      }
    }
  }
  save(run.steps / checkpoint_every);
}

}  // namespace lanes

void encode_packed(const Sample* samples, std::size_t from, std::size_t to, AdpcmState& state,
                   std::uint8_t* out) {
  fast_encoder::Encoder encoder(state);
  std::size_t q = from;
  while (q < to) {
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
        while (end < to && samples[end] == x && samples[end + 1] == x) end += 2;
        std::memset(out + q / 2, pair, (end - q) / 2);
        q = end;
      }
    }
  }
  state = encoder.state();
}

LaneEncoder::LaneEncoder(LanePath path, const AdpcmState& start)
    : lanes_(path == LanePath::scalar || path == LanePath::avx2 || avx2_available()),
      avx2_((path == LanePath::automatic || path == LanePath::avx2) && avx2_available()),
      state_(start) {
  if (path == LanePath::single) lanes_ = avx2_ = false;
}

std::uint8_t LaneEncoder::encode_one(Sample x) {
  ++counts_.single;
  return encode_sample(state_, x);
}

void LaneEncoder::encode(const Sample* samples, std::size_t count, std::uint8_t* out) {
  // Below this the stretches would be shorter than their warm-up.
  constexpr std::size_t fewest = lanes::warmup * (lanes::lane_count + 1);
  // (and lane positions are 32-bit)
  if (!lanes_ || count < fewest || count > UINT32_MAX || pause_ > 0) {
    if (lanes_ && count >= fewest && pause_ > 0) --pause_;
    encode_packed(samples, 0, count, state_, out);
    counts_.single += count;
    return;
  }
  encode_in_lanes(samples, count, out);
}

void LaneEncoder::encode_in_lanes(const Sample* samples, std::size_t count, std::uint8_t* out) {
  using lanes::checkpoint_every;
  using lanes::lane_count;
  using lanes::warmup;
  // Lane 0 starts from the true state at sample 0 and needs no warm-up, so
  // it covers its own stretch and the warm-up's length before it; lane l
  // warms up on [l * length, warmup + l * length) and writes the next
  // `length` codes. What is left after the last lane is encoded one code at
  // a time.
  const std::size_t length = (count - warmup) / lane_count / checkpoint_every * checkpoint_every;
  const std::size_t steps = warmup + length;
  const std::size_t saved = steps / checkpoint_every + 1;
  checkpoints_.resize(saved * 2 * lane_count);

  lanes::Run run{};
  run.samples = samples;
  run.out = out;
  run.steps = steps;
  run.warmup = warmup;
  run.checkpoints = checkpoints_.data();
  for (std::size_t l = 0; l < lane_count; ++l) {
    run.first[l] = static_cast<std::uint32_t>(l * length);
    run.predictor[l] = l == 0 ? state_.predictor : samples[l * length];
    run.index[l] = l == 0 ? state_.step_index : guessed_index;
  }
  if (avx2_) {
    lanes::run_avx2(run);
  } else {
    lanes::run_scalar(run);
  }

  const auto lane_state = [&](std::size_t c, std::size_t l) {
    const std::int16_t* at = checkpoints_.data() + c * 2 * lane_count;
    return AdpcmState{at[l], at[lane_count + l]};
  };
  const auto same = [](const AdpcmState& a, const AdpcmState& b) {
    return a.predictor == b.predictor && a.step_index == b.step_index;
  };
  const std::size_t start = warmup / checkpoint_every;
  const std::size_t last = saved - 1;
  AdpcmState truth = lane_state(last, 0);
  std::size_t repaired = 0;
  for (std::size_t l = 1; l < lane_count; ++l) {
    bool met = same(lane_state(start, l), truth);
    std::size_t at = warmup + l * length;
    for (std::size_t c = start + 1; !met && c <= last; ++c) {
      encode_packed(samples, at, at + checkpoint_every, truth, out);
      at += checkpoint_every;
      repaired += checkpoint_every;
      met = same(lane_state(c, l), truth);
    }
    if (met) truth = lane_state(last, l);
  }
  const std::size_t tail = warmup + lane_count * length;
  encode_packed(samples, tail, count, truth, out);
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

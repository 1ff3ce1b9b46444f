#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "encode/greedy_reference.h"

TEST(StepTable, IsFloorOf16TimesPowersOf1Point1) {
  const StepTable expected = {16,  17,  19,  21,  23,  25,   28,   31,   34,   37,  41,  45,  50,
                              55,  60,  66,  73,  80,  88,   97,   107,  118,  130, 143, 157, 173,
                              190, 209, 230, 253, 279, 307,  337,  371,  408,  449, 494, 544, 598,
                              658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
  EXPECT_EQ(build_step_table(), expected);
  EXPECT_EQ(step_table, expected);
}

struct EncodeStep {
  int x;
  int code;
  int predictor;
  int step_index;
};

struct EncodeCase {
  const char* name;
  AdpcmState start;
  std::vector<EncodeStep> steps;
};

TEST(EncodeSample, SequencesFromKnownStates) {
  const std::vector<EncodeCase> cases = {
      // A constant 8-bit 128 alternates codes 0 and 8 around 2048, step index held at 0.
      {"constant 128", {2047, 0}, {{2048, 0, 2049, 0}, {2048, 8, 2047, 0}, {2048, 0, 2049, 0}}},
      // A sample of 0: all bits down, 2047 - 2 - 16 - 8 - 4; then still down.
      {"zero", {2047, 0}, {{0, 15, 2017, 8}, {0, 15, 2017 - 4 - 34 - 17 - 8, 16}}},
      // Full scale up: 2047 + 2 + 16 + 8 + 4.
      {"8-bit full scale", {2047, 0}, {{4080, 7, 2077, 8}}},
      // Equal to the predictor goes up by an eighth.
      {"equal", {100, 10}, {{100, 0, 105, 9}}},
      // One below the predictor goes down by an eighth.
      {"one below", {100, 10}, {{99, 8, 95, 9}}},
      // Thresholds at step 16 (s = 16 .. index 0): each magnitude reached exactly.
      {"threshold 1/4", {0, 0}, {{2 + 4, 1, 6, 0}}},
      {"just under 1/4", {0, 0}, {{2 + 3, 0, 2, 0}}},
      {"threshold 1/2", {0, 0}, {{2 + 8, 2, 10, 0}}},
      {"threshold 1", {0, 0}, {{2 + 16, 4, 18, 2}}},
      {"down threshold 1", {0, 0}, {{-18, 12, -18, 2}}},
      {"down just short of 1", {0, 0}, {{-17, 11, -14, 0}}},
      // The step index stays within 0..48.
      {"index at 48 stays", {0, 48}, {{4080, 7, 0 + 194 + 1552 + 776 + 388, 48}}},
      {"index at 48 down", {4000, 48}, {{-2048, 15, 4000 - 194 - 1552 - 776 - 388, 48}}},
      {"index at 0 stays", {2047, 0}, {{2047, 0, 2049, 0}, {2049, 0, 2051, 0}}},
      {"index 0 small down", {2047, 0}, {{2046, 8, 2045, 0}}},
  };
  const std::pair<const char*, std::uint8_t (*)(AdpcmState&, int)> encoders[] = {
      {"reference", encode_sample}, {"fast", greedy_step}};
  for (const auto& [form, encode] : encoders) {
    for (const auto& c : cases) {
      AdpcmState state = c.start;
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const auto& s = c.steps[i];
        EXPECT_EQ(encode(state, s.x), s.code) << form << ": " << c.name << " step " << i;
        EXPECT_EQ(state.predictor, s.predictor) << form << ": " << c.name << " step " << i;
        EXPECT_EQ(state.step_index, s.step_index) << form << ": " << c.name << " step " << i;
      }
    }
  }
}

TEST(EncodeSample, FastFormEqualsTheReferenceForEveryStepIndexAndDifference) {
  // Both forms compare x with the predictor only through x - P, so the code and
  // the new step index depend on (step index, x - P) alone and the new
  // predictor is P plus a move that depends on them too. x lies in 0..4095
  // and P never leaves -194..4289, so every difference the encoder can meet
  // is within [-4289, 4095 + 194]. Each is tried from the lowest, the initial
  // and the highest predictor.
  constexpr int lowest_difference = -4289;
  constexpr int highest_difference = 4095 + 194;
  for (int index = 0; index < step_count; ++index) {
    for (const int p : {-194, 2047, 4289}) {
      for (int d = lowest_difference; d <= highest_difference; ++d) {
        const AdpcmState start{static_cast<std::int16_t>(p), static_cast<std::int16_t>(index)};
        AdpcmState reference = start;
        AdpcmState fast = start;
        const std::uint8_t expected = encode_sample(reference, p + d);
        const std::uint8_t code = greedy_step(fast, p + d);
        if (code != expected || fast.predictor != reference.predictor ||
            fast.step_index != reference.step_index) {
          FAIL() << "step index " << index << ", P " << p << ", x - P " << d << ": code "
                 << int{code} << " (expected " << int{expected} << "), predictor " << fast.predictor
                 << " (" << reference.predictor << "), step index " << fast.step_index << " ("
                 << reference.step_index << ")";
        }
      }
    }
  }
}

TEST(EncodeSample, PredictorStaysWithinAnEighthOfTheLargestStepOfTheRange) {
  // A square wave between the extremes of the scale drives the step index to
  // 48 and the predictor as far past the samples as it ever goes.
  for (const auto& range : {std::pair<int, int>{0, 4080}, std::pair<int, int>{0, 4095}}) {
    AdpcmState state;
    int lowest = state.predictor;
    int highest = state.predictor;
    for (int i = 0; i < 100000; ++i) {
      const int x = (i / 7) % 2 ? range.first : range.second;
      greedy_step(state, x);
      lowest = std::min<int>(lowest, state.predictor);
      highest = std::max<int>(highest, state.predictor);
    }
    EXPECT_GE(lowest, range.first - 194);
    EXPECT_LE(highest, range.second + 194);
  }
}

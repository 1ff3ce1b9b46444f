// How close the machine's rebuilt signal comes to the source: a conversion
// run in memory through the real pipeline, the targets of its codes, and the
// signal-to-noise ratio of what the decoder core rebuilds from the stream.
// For the tests and the benchmarks (floating point is fine here).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "conversion_runs.h"
#include "convert/conversion.h"
#include "format/adpcm.h"
#include "source_format.h"

// The whole stream made of the sample data `data`, read in chunks of `chunk`
// bytes, with `encoder` in place of the one `kind` names when it is given.
inline std::vector<std::uint8_t> convert_data(const SourceFormat& format, std::uint32_t dest_rate,
                                              const std::vector<std::uint8_t>& data,
                                              std::size_t chunk, EncoderKind kind,
                                              std::unique_ptr<CodeEncoder> encoder = nullptr) {
  if (!encoder) encoder = make_encoder(kind);
  return run_in_chunks(format, dest_rate, data, std::vector<std::size_t>{chunk}, *encoder).stream;
}

// The target of every code of the conversion, on the decoder's signed
// scale: the sample - 2048.
inline std::vector<int> conversion_targets(const SourceFormat& format, std::uint32_t dest_rate,
                                           const std::vector<std::uint8_t>& data) {
  FrameChoice state(format, dest_rate);
  std::vector<int> targets;
  std::vector<Sample> samples(max_chunk_codes);
  const std::size_t chunk = std::max<std::size_t>(chunk_size_for(format, dest_rate), 1);
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const std::size_t n = std::min(chunk, data.size() - at);
    std::size_t count = 0;
    do {
      count = choose_samples(state, data.data() + at, n, samples.data(), samples.size());
      for (std::size_t i = 0; i < count; ++i) targets.push_back(samples[i] - 2048);
    } while (count == samples.size());
  }
  return targets;
}

// What the decoder core rebuilds from `stream`, one signal value per code.
inline std::vector<int> rebuilt_signal(const std::vector<std::uint8_t>& stream) {
  AdpcmDecoderState state;
  std::vector<int> signal;
  for (const std::uint8_t byte : stream) {
    signal.push_back(decode_code(state, byte & 15u));
    signal.push_back(decode_code(state, byte >> 4));
  }
  return signal;
}

// The sum of squared differences over the codes the stream holds.
inline std::uint64_t squared_error(const std::vector<int>& targets,
                                   const std::vector<int>& rebuilt) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < rebuilt.size() && i < targets.size(); ++i) {
    const std::int64_t d = targets[i] - rebuilt[i];
    sum += static_cast<std::uint64_t>(d * d);
  }
  return sum;
}

// 10 log10(sum target^2 / sum (target - rebuilt)^2) over the codes the
// stream holds.
inline double snr_db(const std::vector<int>& targets, const std::vector<std::uint8_t>& stream) {
  const std::vector<int> rebuilt = rebuilt_signal(stream);
  double signal = 0;
  for (std::size_t i = 0; i < rebuilt.size() && i < targets.size(); ++i)
    signal += double(targets[i]) * targets[i];
  return 10 * std::log10(signal / static_cast<double>(squared_error(targets, rebuilt)));
}

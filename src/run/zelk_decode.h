// zelk-decode's run: the raw 4-bit ADPCM stream of the X68K to a 16-bit mono
// WAV file, rebuilt as the hardware plays it, so that it can be heard before
// it is copied to the machine. It says the banner when made; `begin` judges
// the rate and the source, and `step` decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "convert/decoding.h"
#include "run/program.h"

// zelk-decode's banner, usage and help.
const ProgramText& zelk_decode_text();

class ZelkDecodeRun final : public ProgramRun {
 public:
  explicit ZelkDecodeRun(Print print);
  ~ZelkDecodeRun();
  ZelkDecodeRun(const ZelkDecodeRun&) = delete;
  ZelkDecodeRun& operator=(const ZelkDecodeRun&) = delete;

  // `source_size` is the source's size in bytes where it is known before it
  // is read (a regular file), which alone can be decoded: the header,
  // written first, states it. Refuses too large a source, and a WAV file
  // given as the source, most often by swapping the two names, which would
  // decode as noise over the file meant to hold its preview. Then, once the
  // run is sure to write, empties the destination through
  // `empty_destination` (false when it cannot). False, once the run has
  // said why, when it is refused.
  bool begin(ByteReader& source, const char* source_name, std::optional<std::uint64_t> source_size,
             ByteWriter& dest, const char* dest_name,
             const std::function<bool()>& empty_destination = {});

  // Decodes up to `chunks` more chunks of the begun run.
  Progress step(std::size_t chunks);

 private:
  class Replay;
  std::unique_ptr<Replay> replay_;
  std::unique_ptr<Decoding> decoding_;
};

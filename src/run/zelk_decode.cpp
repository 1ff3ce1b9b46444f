/*
 * Decodes a raw ADPCM stream to a WAV file in two phases: `begin` refuses what it will not decode,
 * and `step` then advances the decoding until it ends. Telling a WAV file apart consumes the
 * source's first bytes, so a Replay keeps them and hands them out again ahead of the rest. The
 * decoding reads through that Replay, which the run owns along with it.
 */
#include "run/zelk_decode.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "format/wav_header.h"

namespace {

constexpr ProgramText text = {
    "ZELK-DECODE  X68K PCM->WAV decoder  Test Version", "zelk-decode", "source",
    "maido.pcm maido.wav",
    "zelk-decode reads a raw X68K ADPCM stream (two 4-bit codes a byte, no header), such as\n"
    "zelk writes, and writes it as a 16-bit mono WAV file at <freq>.\n"
    "The X68K plays 15625, 10417, 7813, 5208 and 3906 Hz.\n"
    "More: man zelk-decode\n"};

// The bytes a source starts with, enough to tell a WAV file.
constexpr std::size_t start_size = 12;

}  // namespace

const ProgramText& zelk_decode_text() {
  return text;
}

// The source from its start: the bytes read to judge it, then the rest.
class ZelkDecodeRun::Replay final : public ByteReader {
 public:
  explicit Replay(ByteReader& source) : source_(source) {}
  std::uint8_t start[start_size] = {};
  std::size_t start_got = 0;

  // Serves the held bytes first and fills the remainder from the source in the same call, so the
  // join causes no short read: a first request for 4096 gives 12 held bytes and asks the source
  // for 4084.
  std::size_t read(std::uint8_t* into, std::size_t size) override {
    const std::size_t given = std::min(size, start_got - at_);
    std::copy_n(start + at_, given, into);
    at_ += given;
    if (given == size) return given;
    return given + source_.read(into + given, size - given);
  }
  bool failed() const override { return source_.failed(); }

 private:
  // Borrowed, so the caller's reader must live until the last step.
  ByteReader& source_;
  std::size_t at_ = 0;
};

ZelkDecodeRun::ZelkDecodeRun(Print print) : ProgramRun(std::move(print), text, false) {}

ZelkDecodeRun::~ZelkDecodeRun() = default;

bool ZelkDecodeRun::begin(ByteReader& source, const char* source_name,
                          std::optional<std::uint64_t> source_size, ByteWriter& dest,
                          const char* dest_name, const std::function<bool()>& empty_destination) {
  if (!start(source_name, dest_name)) return false;
  const std::string cannot = std::string("Can't decode ") + source_name + ": ";
  if (!source_size) {
    say(cannot + "not a regular file\n");
    return false;
  }
  if (*source_size > max_decodable_size) {
    say(cannot + "more than " + std::to_string(max_decodable_size) + " bytes\n");
    return false;
  }
  replay_ = std::make_unique<Replay>(source);
  replay_->start_got = source.read(replay_->start, start_size);
  // Bytes 4 to 7 hold the RIFF size, which varies, and are not compared. A source shorter than 12
  // bytes skips this test and can still be decoded.
  if (replay_->start_got == start_size && std::memcmp(replay_->start, "RIFF", 4) == 0 &&
      std::memcmp(replay_->start + 8, "WAVE", 4) == 0) {
    say(cannot + "a WAV file, not an ADPCM stream\n");
    return false;
  }
  if (source.failed()) {
    cannot_read();
    return false;
  }
  // Had before the destination is touched, the line said once it is too,
  // so that a lack of memory leaves it as it was.
  decoding_ = std::make_unique<Decoding>(*replay_, *source_size, dest, rate());
  char line[96];
  // Each byte holds two codes, one sample each: 3 bytes make 6 samples.
  std::snprintf(line, sizeof line, "decoding %" PRIu64 " samples at %" PRIu32 " Hz...",
                2 * *source_size, rate());
  const std::string decoding_line(line);
  if (!clear_destination(empty_destination)) return false;
  say(decoding_line);
  return true;
}

Progress ZelkDecodeRun::step(std::size_t chunks) {
  // Needs a `begin` that returned true, since `decoding_` is null until then.
  if (!decoding_->step(chunks)) return Progress::going;
  return ended(decoding_->outcome());
}

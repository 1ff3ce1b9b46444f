#include "run/zelk.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "encode/encoders.h"

namespace {

constexpr ProgramText text = {
    "ZELK  WAV->X68K PCM converter  Test Version", "zelk", "destination", "dowk016.wav maido.pcm",
    "Options:\n"
    "   -q : search for better codes (slower; on every CPU)\n"
    "   -p : read any sound file (MP3, FLAC, Ogg, AIFF, any WAV) and prepare it band-limited\n"
    "zelk reads RIFF/WAVE PCM files: mono, 8 or 16 bits, any rate, the plain 44-byte header.\n"
    "The X68K plays 15625, 10417, 7813, 5208 and 3906 Hz; -f=15625 sounds best.\n"
    "More: man zelk\n"};

// The fields shown as the signed numbers they were always printed as.
long as_signed(std::uint32_t value) {
  return static_cast<long>(static_cast<std::int32_t>(value));
}

}  // namespace

const ProgramText& zelk_text() {
  return text;
}

ZelkRun::ZelkRun(Print print, std::function<void()> chunk_done)
    : ProgramRun(std::move(print), text, true), chunk_done_(std::move(chunk_done)) {}

ZelkRun::~ZelkRun() = default;

void ZelkRun::report() const {
  // The destination size alone is exact, since it can pass 2^31 on upsampling.
  const SourceFormat& format = source_.format;
  char line[128];
  say("                        Source        Destination\n");
  std::snprintf(line, sizeof line, "Data size           :%6ld bytes     %6" PRIu64 " bytes\n",
                as_signed(format.data_size), destination_size(format, rate()));
  say(line);
  std::snprintf(line, sizeof line, "Frequency           :%6ld Hz        %6ld Hz\n",
                as_signed(format.source_rate), as_signed(rate()));
  say(line);
  std::snprintf(line, sizeof line, "Sample bits length  :%6d               12(%d bits %s)\n",
                static_cast<std::int16_t>(format.bits),
                format.shift < 0 ? -format.shift : format.shift, format.shift > 0 ? "shl" : "shr");
  say(line);
  std::snprintf(line, sizeof line, "Bytes per sample    :%6d              0.5\n",
                static_cast<std::int16_t>(format.block_align));
  say(line);
  std::snprintf(line, sizeof line, "Channel             :%6d                1\n\n",
                static_cast<std::int16_t>(format.channels));
  say(line);
}

bool ZelkRun::begin(ByteReader& source, const char* source_name, ByteWriter& dest,
                    const char* dest_name, const std::function<bool()>& empty_destination,
                    std::size_t processors) {
  if (!start(source_name, dest_name)) return false;
  source_ = read_source_header(source);
  if (source_.verdict == SourceVerdict::read_failed) {
    cannot_read();
    return false;
  }
  // The message on standard output stays what scripts have always read;
  // the shell tells why, and what to run, elsewhere.
  if (!source_.readable()) {
    say("Unexpected data format\n");
    source_refused_ = true;
    return false;
  }
  if (source_.verdict == SourceVerdict::multi_channel) {
    report();
    say("Can't treat multi-channel data\n");
    source_refused_ = true;
    return false;
  }
  data_ = std::make_unique<LimitedReader>(source, source_.format.data_size);
  return start_conversion(*data_, dest, empty_destination, processors);
}

bool ZelkRun::begin_prepared(FrameSource* source, const char* source_name, ByteWriter& dest,
                             const char* dest_name, const std::function<bool()>& empty_destination,
                             std::size_t processors) {
  if (!start(source_name, dest_name)) return false;
  if (source == nullptr ||
      !Preparation::supports(source->info().rate, rate(), source->info().channels)) {
    say("Unexpected data format\n");
    prepared_refused_ = true;
    return false;
  }
  source_.verdict = SourceVerdict::accepted;
  source_.format = prepared_format(source->info().frames, source->info().rate, rate());
  prepared_ = std::make_unique<PreparedReader>(*source, rate(), prepared_tee_);
  return start_conversion(*prepared_, dest, empty_destination, processors);
}

bool ZelkRun::start_conversion(ByteReader& reader, ByteWriter& dest,
                               const std::function<bool()>& empty_destination,
                               std::size_t processors) {
  report();
  // -q changes only which codes are chosen: the stream has the same format
  // and length. A prepared source is decoded and resampled, far slower than
  // the lanes encode it, so they take less memory there. Both are had
  // before the destination is touched, so that a lack of memory leaves it
  // as it was.
  if (quality_ && search_) {
    encoder_ = std::move(search_);
  } else {
    encoder_ = make_encoder(quality_ ? EncoderKind::search : EncoderKind::greedy,
                            EncodePath::automatic, quality_ ? processors : 1, prepared_ != nullptr);
  }
  auto chunk_done = [this] {
    say(".");
    if (chunk_done_) chunk_done_();
  };
  // On one processor the two threads would only take turns. And where
  // there are more than half as many codes as source bytes (8-bit sources
  // near the destination rate and above), the encoding alone takes longer
  // than the reads, the frame choice and the writes together, and the
  // shorter batches cost it more than the overlap saves.
  const SourceFormat& format = source_.format;
  const bool few_codes =
      std::uint64_t{2} * rate() <= std::uint64_t{format.source_rate} * format.block_align;
  if (read_ahead_ && !quality_ && !prepared_ && processors > 1 && few_codes) {
    pipelined_ = std::make_unique<PipelinedConversion>(source_.format, rate(), *encoder_, reader,
                                                       dest, chunk_done);
  } else {
    conversion_ = std::make_unique<SteppedConversion>(source_.format, rate(), *encoder_, reader,
                                                      dest, chunk_done);
  }
  if (!clear_destination(empty_destination)) return false;
  say("converting.");
  return true;
}

bool ZelkRun::repeats_and_drops() const {
  return !prepared_ && (conversion_ || pipelined_) && source_.format.source_rate != rate();
}

Progress ZelkRun::step(std::size_t chunks) {
  if (pipelined_) {
    // The whole stream at once: the steps are for a page that has no threads.
    const RunOutcome outcome = pipelined_->run();
    if (data_ && outcome == RunOutcome::done) after_data_ = data_->count_rest();
    return ended(outcome);
  }
  if (!conversion_->step(chunks)) return Progress::going;
  if (data_ && conversion_->outcome() == RunOutcome::done) after_data_ = data_->count_rest();
  return ended(conversion_->outcome());
}

Progress ZelkRun::hand_over() {
  // Only between steps, of which a pipelined run has one.
  if (!conversion_ || !conversion_->hand_over()) return Progress::going;
  return ended(conversion_->outcome());
}

const SourceHeader* ZelkRun::refused_source() const {
  return source_refused_ ? &source_ : nullptr;
}

// zelk's run: RIFF/WAVE PCM (mono, 8 or 16 bits) to the raw 4-bit ADPCM
// stream of the X68K, at a chosen rate. It says the banner when made; then
// `begin` reads and judges the source's header and says the report, and
// `step` converts, a number of chunks at a time, with a dot for each.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "convert/conversion.h"
#include "run/frame_source.h"
#include "run/pipelined_conversion.h"
#include "run/prepared_source.h"
#include "run/program.h"
#include "run/source.h"

// zelk's banner, usage and help.
const ProgramText& zelk_text();

class ZelkRun final : public ProgramRun {
 public:
  // `chunk_done` learns of each chunk converted, after its dot.
  explicit ZelkRun(Print print, std::function<void()> chunk_done = {});
  ~ZelkRun();
  ZelkRun(const ZelkRun&) = delete;
  ZelkRun& operator=(const ZelkRun&) = delete;

  // Judges the rate and the source's header and says the report; then,
  // once the run is sure to write, empties the destination through
  // `empty_destination` (false when it cannot) and says "converting.".
  // -q searches on up to `processors` threads, with the same codes as on
  // one. False, once the run has said why, when it is refused: the usage,
  // a source it cannot read or convert, or a destination it cannot empty.
  bool begin(ByteReader& source, const char* source_name, ByteWriter& dest, const char* dest_name,
             const std::function<bool()>& empty_destination = {}, std::size_t processors = 1);

  // The same for zelk -p: the frames of `source`, a sound file of any form
  // that the shell opened (null when it could not), mixed to mono,
  // resampled band-limited and rounded to 16 bits (prepared_source.h), are
  // converted, reported and dotted as the 16-bit mono WAV file at the
  // destination rate holding them would be. A source that cannot be opened
  // is refused with "Unexpected data format", as a WAV file zelk does not read.
  bool begin_prepared(FrameSource* source, const char* source_name, ByteWriter& dest,
                      const char* dest_name, const std::function<bool()>& empty_destination = {},
                      std::size_t processors = 1);

  // -q's encoder for the next begin, in place of the search on
  // `processors` threads: one that searches elsewhere (the page's workers)
  // and writes the same codes. Unused without -q.
  void use_search(std::unique_ptr<CodeEncoder> search) { search_ = std::move(search); }
  // The prepared samples of the next begin_prepared also handed to `tee`
  // as they are made (PreparedReader), for a copy of the prepared file.
  void tee_prepared(PreparedSink* tee) { prepared_tee_ = tee; }

  // The next begin, without -q and with `processors` at least 2, converts a
  // WAV source of at most one code for two bytes on two threads
  // (PipelinedConversion: the encoding beside the reads and the writes),
  // where the shell knows that the source's reads never wait long (a regular
  // file), for it is read ahead of what is written. The bytes, the text and
  // the outcome are the same.
  void read_source_ahead() { read_ahead_ = true; }

  // The codes the destination holds, two a byte, once begun.
  std::uint64_t destination_codes() const { return 2 * destination_size(source_.format, rate()); }
  // The codes written so far.
  std::uint64_t codes_done() const {
    return conversion_  ? conversion_->conversion().packer().codes()
           : pipelined_ ? pipelined_->packer().codes()
                        : 0;
  }

  // Converts up to `chunks` more chunks of the begun run.
  Progress step(std::size_t chunks);
  // Between steps, writes the codes the encoder has decided since, with the
  // dots of the chunks they complete (SteppedConversion::hand_over).
  Progress hand_over();

  // The source whose header refused the run, for saying why and what to
  // run instead; null when the run was not refused for its source's header.
  const SourceHeader* refused_source() const;
  // Whether begin_prepared refused its source.
  bool refused_prepared() const { return prepared_refused_; }
  // Whether the run changes the rate by repeating and dropping frames (a
  // WAV source at another rate than the destination's, without -p).
  bool repeats_and_drops() const;
  std::uint32_t source_rate() const { return source_.format.source_rate; }
  // Of a WAV source, once its run has ended: whether it ended inside the
  // data chunk its header states (the run then fails, "Can't read"), the
  // bytes of that chunk it held, and the bytes after the chunk, which are
  // not converted.
  bool data_ended_early() const { return data_ && data_->ended_early(); }
  std::uint64_t data_held() const { return data_ ? data_->taken() : 0; }
  std::uint64_t data_size() const { return source_.format.data_size; }
  std::uint64_t bytes_after_data() const { return after_data_; }
  // The frames that zelk -p has read of its source so far.
  std::uint64_t frames_read() const { return prepared_ ? prepared_->frames_read() : 0; }

 private:
  void report() const;
  // Reports the source, empties the destination and starts the conversion
  // of what `reader` holds.
  bool start_conversion(ByteReader& reader, ByteWriter& dest,
                        const std::function<bool()>& empty_destination, std::size_t processors);

  std::function<void()> chunk_done_;
  SourceHeader source_;
  bool source_refused_ = false;
  bool prepared_refused_ = false;
  std::unique_ptr<PreparedReader> prepared_;
  PreparedSink* prepared_tee_ = nullptr;
  std::unique_ptr<CodeEncoder> search_;
  // A WAV source's data chunk: the conversion reads no further.
  std::unique_ptr<LimitedReader> data_;
  std::uint64_t after_data_ = 0;
  std::unique_ptr<CodeEncoder> encoder_;
  std::unique_ptr<SteppedConversion> conversion_;
  bool read_ahead_ = false;
  std::unique_ptr<PipelinedConversion> pipelined_;  // in place of conversion_
};

// The page's entry: zelk's runs (src/run) compiled to WebAssembly for the
// page's worker, which hands the picked file in through a reader and takes
// the bytes out through a writer, both calling back into it. What the runs
// say goes to standard output, which the worker shows: the same report, dots
// and messages as the programs print for the command line the page shows.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "relayed_search.h"
#include "run/preparing.h"
#include "run/refusal_cause.h"
#include "run/zelk.h"
#include "run/zelk_decode.h"

// The worker's side of a run: Module.zelk_io, set by the worker before each.
EM_JS(int, js_read, (std::uint8_t * into, std::size_t size),
      { return Module.zelk_io.read(into, size); });
EM_JS(int, js_write, (const std::uint8_t* bytes, std::size_t size),
      { return Module.zelk_io.write(bytes, size) ? 1 : 0; });
EM_JS(void, js_chunk_done, (), { Module.zelk_io.chunk_done(); });
EM_JS(int, js_read_frames, (float* into, std::size_t count),
      { return Module.zelk_io.read_frames(into, count); });
EM_JS(int, js_prepared, (const std::int16_t* samples, std::size_t count),
      { return Module.zelk_io.prepared(samples, count) ? 1 : 0; });
EM_JS(void, js_targets, (const std::int16_t* targets, std::size_t count),
      { Module.zelk_io.targets(targets, count); });

namespace {

// The worker's file, read in order; a negative count is a failed read (the
// file changed or went since it was picked).
class JsReader final : public ByteReader {
 public:
  std::size_t read(std::uint8_t* into, std::size_t size) override {
    const int got = js_read(into, size);
    failed_ = failed_ || got < 0;
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  }
  bool failed() const override { return failed_; }

 private:
  bool failed_ = false;
};

// The worker's sink, written in pieces of up to 64 KiB, as a FILE*
// buffers the command line's: -q's chunks end every few dozen bytes, and a
// call out to the sink for each took a fortieth of the conversion. A
// failed write fails every later write and the final flush, which the run
// reports.
class JsWriter final : public ByteWriter {
 public:
  bool write(const std::uint8_t* bytes, std::size_t size) override {
    if (held_ + size > piece_size && !flush()) return false;
    if (size >= piece_size) {
      ok_ = ok_ && js_write(bytes, size) != 0;
      return ok_;
    }
    std::copy(bytes, bytes + size, piece_.get() + held_);
    held_ += size;
    return ok_;
  }
  bool flush() override {
    if (held_ > 0) ok_ = ok_ && js_write(piece_.get(), held_) != 0;
    held_ = 0;
    return ok_;
  }

 private:
  static constexpr std::size_t piece_size = 64 << 10;
  std::unique_ptr<std::uint8_t[]> piece_{new std::uint8_t[piece_size]};
  std::size_t held_ = 0;
  bool ok_ = true;
};

// The frames the browser decoded from the picked file, at the file's own
// rate, as floats (-1..1), interleaved by the worker as they are read.
class JsFrames final : public FrameSource {
 public:
  JsFrames(std::uint32_t rate, unsigned channels, double frames) {
    info_.kind = "decoded by the browser";
    info_.rate = rate;
    info_.channels = channels;
    info_.frames = static_cast<std::uint64_t>(frames);
    info_.stated_frames = info_.frames;
    info_.samples = FrameSamples::float32;
  }
  const FrameSourceInfo& info() const override { return info_; }
  // Floats only.
  std::size_t read(std::int16_t*, std::size_t) override { return 0; }
  std::size_t read(std::int32_t*, std::size_t) override { return 0; }
  std::size_t read(float* into, std::size_t count) override {
    const int got = js_read_frames(into, count);
    failed_ = failed_ || got < 0;
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  }
  bool failed() const override { return failed_; }

 private:
  FrameSourceInfo info_;
  bool failed_ = false;
};

// The prepared samples handed to the worker as zelk -p makes them, for the
// prepared WAV file: the same samples the conversion reads.
class JsPreparedSink final : public PreparedSink {
 public:
  bool take(const std::int16_t* samples, std::size_t count) override {
    return count == 0 || js_prepared(samples, count) != 0;
  }
};

void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
}

SourceHeader judged(const std::uint8_t* header) {
  MemoryReader reader(header, wav_header_size);
  return read_source_header(reader);
}

// Gives `text` to JavaScript, valid until the next call.
const char* kept(std::string text) {
  static std::string last;
  last = std::move(text);
  return last.c_str();
}

int status_of(Progress progress) {
  std::fflush(stdout);
  return progress == Progress::done ? 0 : 1;
}

}  // namespace

// One zelk run of the page, stepped so that the worker can take messages
// (a Cancel) between steps.
struct PageConversion {
  JsReader source;
  JsWriter dest;
  ZelkRun zelk{print, js_chunk_done};
  std::unique_ptr<JsFrames> frames;  // zelk -p's source
  JsPreparedSink prepared;           // and its prepared samples, for the prepared WAV file
  RelayedSearch* relay = nullptr;    // -q on the page's workers: the run's encoder
};

namespace {

void relay_search(PageConversion& run, bool relayed) {
  if (!relayed) return;
  auto relay = std::make_unique<RelayedSearch>(js_targets);
  run.relay = relay.get();
  run.zelk.use_search(std::move(relay));
}

}  // namespace

extern "C" {

// Each character reaches the page as it is printed, as on a terminal, so
// that the report shows while the conversion runs. The bytes are the same.
EMSCRIPTEN_KEEPALIVE void web_init() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

// The rules the page shows, as zelk holds them: the rate of a rate option
// ("" the default, 0 when refused), the default and the limits, where a
// source's samples start, the quoting of a word for the shell and the
// FFmpeg command that makes a file zelk reads.
// clang-format off
EMSCRIPTEN_KEEPALIVE std::uint32_t web_rate(const char* option) { return rate_of_option(option); }
// The rate zelk reads from `option` before it judges the limits, for saying
// what it read when it refuses it; 0 for text that is no rate option.
EMSCRIPTEN_KEEPALIVE std::uint32_t web_read_rate(const char* option) {
  std::uint32_t rate = default_rate;
  return *option == '\0' || read_rate_option(option, rate) ? rate : 0;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t web_default_rate() { return default_rate; }
EMSCRIPTEN_KEEPALIVE std::uint32_t web_min_rate() { return min_rate; }
EMSCRIPTEN_KEEPALIVE std::uint32_t web_max_rate() { return max_rate; }
EMSCRIPTEN_KEEPALIVE std::uint32_t web_data_offset() { return SourceHeader{}.data_offset; }
EMSCRIPTEN_KEEPALIVE const char* web_shell_quoted(const char* text) { return kept(shell_quoted(text)); }
EMSCRIPTEN_KEEPALIVE const char* web_preparing_command(const char* source_name, std::uint32_t rate) {
  return kept(preparing_command(source_name, rate));
}
EMSCRIPTEN_KEEPALIVE const char* web_prepared_name(const char* source_name, std::uint32_t rate) {
  return kept(prepared_name(source_name, rate));
}
// clang-format on

// What zelk does not read in a source whose first `size` bytes are at
// `head`, in the words of the command line's hint ("has a LIST chunk before
// its data"); "" for a source zelk reads.
EMSCRIPTEN_KEEPALIVE const char* web_refusal_cause(const std::uint8_t* head, std::uint32_t size) {
  MemoryReader reader(head, std::min<std::size_t>(size, wav_header_size));
  const SourceHeader source = read_source_header(reader);
  return kept(source.verdict == SourceVerdict::accepted ? std::string()
                                                        : refusal_cause(source.cause));
}

// How zelk reads a 44-byte header, into fields: data size, channels, rate,
// block align, bits. 1 when zelk converts such a file.
EMSCRIPTEN_KEEPALIVE int web_read_header(const std::uint8_t* header, std::uint32_t* fields) {
  const SourceHeader source = judged(header);
  const SourceFormat& f = source.format;
  const std::uint32_t values[] = {f.data_size, f.channels, f.source_rate, f.block_align, f.bits};
  std::copy(std::begin(values), std::end(values), fields);
  return source.verdict == SourceVerdict::accepted ? 1 : 0;
}

// The source bytes behind each call of the progress callback, for a header
// zelk reads, at `rate` Hz.
EMSCRIPTEN_KEEPALIVE std::uint32_t web_chunk_size(const std::uint8_t* header, std::uint32_t rate) {
  const SourceHeader source = judged(header);
  return source.readable() && rate != 0 ? chunk_size_for(source.format, rate) : 0;
}

// The format chunk of any RIFF/WAVE file from its first `size` bytes, into
// fields: format tag, channels, rate, bits. 0 when they hold none.
EMSCRIPTEN_KEEPALIVE int web_wav_format(const std::uint8_t* bytes, std::uint32_t size,
                                        std::uint32_t* fields) {
  FormatChunk chunk;
  if (!find_format_chunk(bytes, size, chunk)) return 0;
  const std::uint32_t values[] = {chunk.format_tag, chunk.channels, chunk.rate, chunk.bits};
  std::copy(std::begin(values), std::end(values), fields);
  return 1;
}

// The canonical header of a 16-bit mono WAV file, into `out` (44 bytes).
EMSCRIPTEN_KEEPALIVE void web_wav_header(std::uint32_t rate, std::uint32_t data_size,
                                         std::uint8_t* out) {
  const WavHeader header = build_wav_header(rate, data_size);
  std::copy(header.begin(), header.end(), out);
}

// zelk [-q] <source_name> <dest_name> [-f=...] up to the conversion: a run
// to step, or null with *status set when it has ended. With `relayed`, -q
// searches on the page's workers (relayed_search.h), with the same codes.
EMSCRIPTEN_KEEPALIVE PageConversion* web_zelk_begin(int quality, int relayed, std::uint32_t rate,
                                                    const char* source_name, const char* dest_name,
                                                    int* status) {
  auto* run = new PageConversion;
  run->zelk.choose(rate, quality != 0);
  relay_search(*run, quality != 0 && relayed != 0);
  *status = run->zelk.begin(run->source, source_name, run->dest, dest_name) ? 0 : 1;
  if (*status == 0) return run;
  delete run;
  return nullptr;
}

// zelk [-q] -p <source_name> <dest_name> [-f=...] on the frames the
// browser decoded (`frames` of `channels` at `source_rate` Hz, read through
// Module.zelk_io.read_frames), as web_zelk_begin. The prepared samples are
// also handed to Module.zelk_io.prepared as they are made, for the prepared
// WAV file: one preparation gives both.
EMSCRIPTEN_KEEPALIVE PageConversion* web_zelk_begin_prepared(
    int quality, int relayed, std::uint32_t rate, std::uint32_t source_rate, unsigned channels,
    double frames, const char* source_name, const char* dest_name, int* status) {
  auto* run = new PageConversion;
  run->zelk.choose(rate, quality != 0);
  relay_search(*run, quality != 0 && relayed != 0);
  run->frames = std::make_unique<JsFrames>(source_rate, channels, frames);
  run->zelk.tee_prepared(&run->prepared);
  *status = run->zelk.begin_prepared(run->frames.get(), source_name, run->dest, dest_name) ? 0 : 1;
  if (*status == 0) return run;
  delete run;
  return nullptr;
}

// The data size of the prepared WAV file of `frames` frames at
// `source_rate` Hz, for `dest_rate` Hz; 0 for rates or channels that the
// preparation does not take.
EMSCRIPTEN_KEEPALIVE double web_prepared_size(double frames, std::uint32_t source_rate,
                                              std::uint32_t dest_rate, unsigned channels) {
  if (!Preparation::supports(source_rate, dest_rate, channels)) return 0;
  return prepared_format(static_cast<std::uint64_t>(frames), source_rate, dest_rate).data_size;
}

// Converts up to `chunks` more chunks: -1 while the run goes on, else its
// status, and the run is freed. A run dropped is stopped before its end.
EMSCRIPTEN_KEEPALIVE int web_zelk_step(PageConversion* run, std::uint32_t chunks) {
  const Progress progress = run->zelk.step(chunks);
  if (progress == Progress::going) return -1;
  delete run;
  return status_of(progress);
}
// Between steps, writes the codes the search workers have handed back
// since: -1 while the run goes on, else its status, as web_zelk_step.
EMSCRIPTEN_KEEPALIVE int web_zelk_hand_over(PageConversion* run) {
  const Progress progress = run->zelk.hand_over();
  if (progress == Progress::going) return -1;
  delete run;
  return status_of(progress);
}
EMSCRIPTEN_KEEPALIVE void web_zelk_drop(PageConversion* run) {
  std::fflush(stdout);
  delete run;
}

// The codes the begun run's destination holds, two a byte, and those
// written so far.
EMSCRIPTEN_KEEPALIVE double web_zelk_codes(PageConversion* run) {
  return static_cast<double>(run->zelk.destination_codes());
}
EMSCRIPTEN_KEEPALIVE double web_zelk_codes_done(PageConversion* run) {
  return static_cast<double>(run->zelk.codes_done());
}

// The conversion's side: the codes the workers found after those handed
// back so far, and the search's state after `position` targets, where they
// end. 0 when they do not follow on.
EMSCRIPTEN_KEEPALIVE int web_relay_deliver(PageConversion* run, const std::uint8_t* codes,
                                           std::uint32_t count, const std::int32_t* words,
                                           std::uint32_t word_count, double position) {
  return run->relay != nullptr && run->relay->deliver(codes, count, words, word_count,
                                                      static_cast<std::uint64_t>(position))
             ? 1
             : 0;
}

// Targets given to the workers whose codes have not come back.
EMSCRIPTEN_KEEPALIVE double web_relay_held(PageConversion* run) {
  return run->relay != nullptr ? static_cast<double>(run->relay->held()) : 0;
}

// zelk-decode <source_name> <dest_name> [-f=...] on the worker's file of
// `size` bytes.
EMSCRIPTEN_KEEPALIVE int web_zelk_decode(std::uint32_t rate, const char* source_name,
                                         const char* dest_name, std::uint32_t size) {
  ZelkDecodeRun run(print);
  run.choose(rate, false);
  JsReader source;
  JsWriter dest;
  Progress progress = Progress::failed;
  if (run.begin(source, source_name, size, dest, dest_name)) progress = Progress::going;
  while (progress == Progress::going) progress = run.step(SIZE_MAX);
  return status_of(progress);
}

}  // extern "C"

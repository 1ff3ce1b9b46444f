// The page's entry: zelk's core compiled to WebAssembly, run by the page's
// worker. The worker hands the picked file in through a reader and takes the
// bytes out through a writer, both of which call back into it (read with the
// browser's FileReaderSync, written to the page's private file system or to
// Blobs); the core's progress callback moves the page's progress bar. What
// the runs print goes to standard output, which the worker shows: the same
// report, dots and messages as zelk and zelk-decode print for the command
// line the page shows.
#include <emscripten.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "cli/command_line.h"
#include "cli/source_header.h"
#include "cli/zelk.h"
#include "convert/conversion.h"
#include "convert/decoding.h"
#include "encode/encoders.h"
#include "format/wav_header.h"

// The worker's side of a run: Module.zelk_io, set by the worker before each.
EM_JS(int, js_read, (std::uint8_t * into, std::size_t size),
      { return Module.zelk_io.read(into, size); });
EM_JS(int, js_write, (const std::uint8_t* bytes, std::size_t size),
      { return Module.zelk_io.write(bytes, size) ? 1 : 0; });
EM_JS(void, js_chunk_done, (), { Module.zelk_io.chunk_done(); });

namespace {

constexpr const char* zelk_banner = "ZELK  WAV->X68K PCM converter  Test Version";
constexpr const char* decode_banner = "ZELK-DECODE  X68K PCM->WAV decoder  Test Version";

// The worker's file, read in order; a negative count from the worker is a
// failed read (the file changed or went since it was picked).
class JsReader final : public ByteReader {
 public:
  std::size_t read(std::uint8_t* into, std::size_t size) override {
    const int got = js_read(into, size);
    if (got < 0) {
      failed_ = true;
      return 0;
    }
    return static_cast<std::size_t>(got);
  }
  bool failed() const override { return failed_; }

 private:
  bool failed_ = false;
};

class JsWriter final : public ByteWriter {
 public:
  bool write(const std::uint8_t* bytes, std::size_t size) override {
    return size == 0 || js_write(bytes, size) != 0;
  }
};

void print_failure(RunOutcome outcome, const char* source_name, const char* dest_name) {
  if (outcome == RunOutcome::read_failed) std::printf("Can't read %s\n", source_name);
  if (outcome == RunOutcome::write_failed) std::printf("Can't write %s\n", dest_name);
}

}  // namespace

// One zelk run, begun by web_zelk_begin and stepped by web_zelk_step, so
// that the worker can take messages (a Cancel) between steps.
struct WebRun {
  JsReader source;
  JsWriter dest;
  std::unique_ptr<CodeEncoder> encoder;
  std::unique_ptr<ConversionRun> run;
  const char* source_name;
  const char* dest_name;
};

extern "C" {

// Each character reaches the page as it is printed, as on a terminal, so
// that the report shows while the conversion runs. The bytes are the same.
EMSCRIPTEN_KEEPALIVE void web_init() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

// The rate zelk reads from its rate option `option` ("-f=15625"), or the
// default for "": 0 when zelk would not take it.
EMSCRIPTEN_KEEPALIVE std::uint32_t web_rate(const char* option) {
  std::uint32_t rate = default_dest_rate;
  if (*option != '\0' && !read_rate_option(option, rate)) return 0;
  return rate >= min_rate && rate <= max_rate ? rate : 0;
}

// Reads a 44-byte header as zelk does, into fields: data size, channels,
// rate, block align, bits. 1 when zelk converts such a file (mono too).
EMSCRIPTEN_KEEPALIVE int web_read_header(const std::uint8_t* header, std::uint32_t* fields) {
  SourceFormat format;
  const bool taken = parse_source_header(header, format);
  fields[0] = format.data_size;
  fields[1] = format.channels;
  fields[2] = format.source_rate;
  fields[3] = format.block_align;
  fields[4] = format.bits;
  return taken && format.channels == 1 ? 1 : 0;
}

// The source bytes behind each call of the progress callback, for a header
// zelk takes, at `rate` Hz.
EMSCRIPTEN_KEEPALIVE std::uint32_t web_chunk_size(const std::uint8_t* header, std::uint32_t rate) {
  SourceFormat format;
  if (!parse_source_header(header, format) || rate == 0) return 0;
  return static_cast<std::uint32_t>(chunk_size_for(format, rate));
}

// The format chunk of any RIFF/WAVE file, for the page to say what a WAV
// that zelk does not read holds: format tag (that of the subformat for
// WAVE_FORMAT_EXTENSIBLE), channels, rate, bits, from the first `size`
// bytes. 0 when they hold no format chunk.
EMSCRIPTEN_KEEPALIVE int web_wav_format(const std::uint8_t* bytes, std::uint32_t size,
                                        std::uint32_t* fields) {
  constexpr std::uint16_t extensible = 0xfffe;
  for (std::uint64_t at = 12; at + 8 <= size;) {
    const std::uint32_t chunk = read_u32le(bytes + at + 4);
    if (std::equal(bytes + at, bytes + at + 4, "fmt ") && at + 24 <= size) {
      std::uint16_t tag = read_u16le(bytes + at + 8);
      if (tag == extensible && chunk >= 40 && at + 34 <= size) tag = read_u16le(bytes + at + 32);
      fields[0] = tag;
      fields[1] = read_u16le(bytes + at + 10);
      fields[2] = read_u32le(bytes + at + 12);
      fields[3] = read_u16le(bytes + at + 22);
      return 1;
    }
    at += 8 + std::uint64_t{chunk} + (chunk & 1);
  }
  return 0;
}

// The canonical header of a 16-bit mono WAV file, into `out` (44 bytes).
EMSCRIPTEN_KEEPALIVE void web_wav_header(std::uint32_t rate, std::uint32_t data_size,
                                         std::uint8_t* out) {
  const WavHeader header = build_wav_header(rate, data_size);
  std::copy(header.begin(), header.end(), out);
}

// zelk [-q] <source_name> <dest_name> [-f=...] up to the conversion: the
// banner, the header read from the worker's file, the report or the
// refusal. A run to step, or null with *status set when it has ended.
EMSCRIPTEN_KEEPALIVE WebRun* web_zelk_begin(int quality, std::uint32_t rate,
                                            const char* source_name, const char* dest_name,
                                            int* status) {
  std::printf("%s\n", zelk_banner);
  auto run = std::make_unique<WebRun>();
  run->source_name = source_name;
  run->dest_name = dest_name;
  // A short file is read as zelk reads it: its missing bytes are zero.
  std::uint8_t header[wav_header_size] = {};
  std::size_t got = 0;
  while (got < wav_header_size) {
    const std::size_t n = run->source.read(header + got, wav_header_size - got);
    if (n == 0) break;
    got += n;
  }
  *status = 1;
  if (run->source.failed()) {
    std::printf("Can't read %s\n", source_name);
    return nullptr;
  }
  SourceFormat format;
  if (!parse_source_header(header, format)) {
    std::printf("Unexpected data format\n");
    return nullptr;
  }
  print_report(format, rate);
  if (format.channels != 1) {
    std::printf("Can't treat multi-channel data\n");
    return nullptr;
  }
  std::printf("converting.");
  run->encoder = make_encoder(quality ? EncoderKind::search : EncoderKind::greedy);
  run->run =
      std::make_unique<ConversionRun>(format, rate, *run->encoder, run->source, run->dest, [] {
        std::printf(".");
        js_chunk_done();
      });
  *status = 0;
  return run.release();
}

// Converts up to `chunks` more chunks. -1 while the run goes on, else its
// status; a run that has ended is freed.
EMSCRIPTEN_KEEPALIVE int web_zelk_step(WebRun* run, std::uint32_t chunks) {
  if (!run->run->step(chunks)) return -1;
  const RunOutcome outcome = run->run->outcome();
  print_failure(outcome, run->source_name, run->dest_name);
  if (outcome == RunOutcome::done) std::printf("End\n");
  std::fflush(stdout);
  delete run;
  return outcome == RunOutcome::done ? 0 : 1;
}

// A run stopped before its end (Cancel).
EMSCRIPTEN_KEEPALIVE void web_zelk_drop(WebRun* run) {
  std::fflush(stdout);
  delete run;
}

// zelk-decode <source_name> <dest_name> [-f=...] on the worker's file of
// `size` bytes, zelk's output (no WAV file, and never too large: the page
// decodes only what it can hold).
EMSCRIPTEN_KEEPALIVE int web_zelk_decode(std::uint32_t rate, const char* source_name,
                                         const char* dest_name, std::uint32_t size) {
  std::printf("%s\n", decode_banner);
  std::printf("decoding %" PRIu64 " samples at %" PRIu32 " Hz...", 2 * std::uint64_t{size}, rate);
  JsReader source;
  JsWriter dest;
  const RunOutcome outcome = decode(source, size, dest, rate);
  print_failure(outcome, source_name, dest_name);
  if (outcome == RunOutcome::done) std::printf("End\n");
  std::fflush(stdout);
  return outcome == RunOutcome::done ? 0 : 1;
}

}  // extern "C"

// ---- The rules the page asks the module for, rather than keeping copies of
// them: the rate option and its default and limits, where a source's samples
// start, and the words of a command line for a POSIX shell.
#include <string>

#include "cli/refusal.h"

namespace {

// What the last web_shell_quoted or web_preparing_command gave, alive until
// the next call of either.
std::string web_text;

}  // namespace

extern "C" {

// The rate zelk reads from its rate option `option` ("-f=15625"), or the
// default for "", before it checks the limits: what it says it read when it
// refuses the rate. 0 for text that is no rate option.
EMSCRIPTEN_KEEPALIVE std::uint32_t web_read_rate(const char* option) {
  std::uint32_t rate = default_dest_rate;
  if (*option != '\0' && !read_rate_option(option, rate)) return 0;
  return rate;
}

EMSCRIPTEN_KEEPALIVE std::uint32_t web_default_rate() {
  return default_dest_rate;
}

EMSCRIPTEN_KEEPALIVE std::uint32_t web_min_rate() {
  return min_rate;
}

EMSCRIPTEN_KEEPALIVE std::uint32_t web_max_rate() {
  return max_rate;
}

// Where the samples start in a source zelk reads: after its header.
EMSCRIPTEN_KEEPALIVE std::uint32_t web_data_offset() {
  return wav_header_size;
}

// `text` as one word for a POSIX shell.
EMSCRIPTEN_KEEPALIVE const char* web_shell_quoted(const char* text) {
  web_text = shell_quoted(text);
  return web_text.c_str();
}

// The FFmpeg command that makes from `source_name` the mono 16-bit WAV at
// `rate` Hz that zelk reads.
EMSCRIPTEN_KEEPALIVE const char* web_preparing_command(const char* source_name,
                                                       std::uint32_t rate) {
  web_text = preparing_command(source_name, rate);
  return web_text.c_str();
}

}  // extern "C"

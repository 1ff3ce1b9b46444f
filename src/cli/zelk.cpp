#include "cli/zelk.h"

#include <cstdio>
#include <memory>
#include <string>

#include "cli/command_line.h"
#include "cli/processors.h"
#include "cli/refusal.h"
#include "cli/sound_file.h"
#include "cli/standard_output.h"
#include "cli/wav_destination.h"
#include "convert/prepare.h"
#include "run/options.h"
#include "run/preparing.h"
#include "run/read_ahead.h"
#include "run/zelk.h"

namespace {

// A line on standard error, after what standard output holds so far.
void note(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
}

// The command line as a refusal's hint repeats it.
RefusedRun refused_run(const ZelkRun& run, const CommandLine& command) {
  return {command.source_name, command.dest_name, run.rate(), run.quality()};
}

// zelk -p: the source read by libsndfile, prepared and converted.
int prepared_command(ZelkRun& run, CommandLine& command) {
  if (!reads_sound_files()) {
    note("zelk: this build reads only WAV files: -p needs libsndfile");
    return 1;
  }
  std::unique_ptr<FrameSource> source = open_sound_file(command.source.get());
  // Decoding takes about as long as the rest: it runs alongside, on a
  // thread had before the destination is touched.
  ReadAhead* read_ahead = nullptr;
  if (source) {
    auto ahead = std::make_unique<ReadAhead>(std::move(source));
    read_ahead = ahead.get();
    source = std::move(ahead);
  }
  Destination& dest = command.dest;
  EndLines end_lines(command.source_name);
  const auto empty_destination = [&] {
    if (read_ahead != nullptr) read_ahead->start();
    return dest.begin_writing();
  };
  // Said only of a run that will read it: not before the usage text.
  if (source && is_taken_rate(run.rate()) &&
      Preparation::supports(source->info().rate, run.rate(), source->info().channels)) {
    const FrameSourceInfo& info = source->info();
    note(prepared_line(command.source_name, info.kind, info.rate, info.channels, info.frames,
                       run.rate()));
  }
  if (!run.begin_prepared(source.get(), command.source_name, dest, command.dest_name,
                          empty_destination, usable_processors())) {
    if (run.refused_prepared()) {
      // What the first bytes tell of it, for the hint.
      std::rewind(command.source.get());
      FileReader reader(command.source.get());
      note(prepared_refusal_hint(read_source_header(reader).cause, refused_run(run, command)));
    }
    say_why_run_failed(command, nullptr);
    return 1;
  }
  flush_run_text();
  Progress progress = Progress::going;
  while (progress == Progress::going) progress = run.step(SIZE_MAX);
  const std::uint64_t stated_frames = source->info().stated_frames;
  const std::uint32_t source_rate = source->info().rate;
  // libsndfile lets go of the file before it is closed.
  source.reset();
  if (progress != Progress::done) {
    say_why_run_failed(command, nullptr);
    return 1;
  }
  const int status = close_files(command);
  if (run.frames_read() < stated_frames) {
    note(end_lines.cut_short(run.frames_read(), stated_frames, source_rate));
  }
  return status;
}

// Whether zelk -p reads the source, to offer it in the hint.
bool prepare_reads(std::FILE* file) {
  std::rewind(file);
  return open_sound_file(file) != nullptr;
}

}  // namespace

int zelk_command(int argc, char** argv) {
  // On a terminal each progress dot must show as it is printed.
  open_missing_standard_streams();
  const ConsoleOutput console;
  if (const auto answered = answer_request(argc, argv, zelk_text())) return *answered;
  // Held until the destination is known: standard output may be it.
  const RunText text;
  ZelkRun run(print_to_standard_output);
  CommandLine command;
  command.keep_wav_files = true;
  if (!read_command_line(argc, argv, run, command)) {
    if (command.dest.refusal() == DestinationRefusal::wav_file) note(wav_destination_line(command));
    return 1;
  }
  if (run.prepare()) return prepared_command(run, command);
  FileReader source(command.source.get());
  // A regular file is encoded on a second thread while it is read and
  // written: its reads never wait for a writer that may not come, and so
  // may run ahead of the writes.
  std::uint64_t size = 0;
  if (regular_file_size(command.source.get(), size)) run.read_source_ahead();
  Destination& dest = command.dest;
  EndLines end_lines(command.source_name);
  const auto empty_destination = [&] { return dest.begin_writing(); };
  if (!run.begin(source, command.source_name, dest, command.dest_name, empty_destination,
                 usable_processors())) {
    say_why_run_failed(command, &source);
    // The message on standard output stays what scripts have always read;
    // why, and what to run, goes to standard error.
    if (const SourceHeader* refused = run.refused_source()) {
      const std::string instead =
          reads_sound_files() && prepare_reads(command.source.get())
              ? prepare_option_command(command.source_name, command.dest_name, run.rate(),
                                       run.quality())
              : std::string();
      note(refusal_hint(refused->cause, refused_run(run, command), instead));
    }
    return 1;
  }
  // However the run ends, a log holds the banner and the report.
  flush_run_text();
  const bool repeats_and_drops = run.repeats_and_drops();
  const std::uint32_t source_rate = run.source_rate();
  const int status = finish_run(run, command, source);
  if (run.data_ended_early()) {
    const std::string instead = reads_sound_files()
                                    ? prepare_option_command(command.source_name, command.dest_name,
                                                             run.rate(), run.quality())
                                    : std::string();
    note(data_cut_line(command.source_name, run.data_held(), run.data_size(), instead));
    return status;
  }
  if (run.bytes_after_data() > 0) note(end_lines.after_data(run.bytes_after_data()));
  if (repeats_and_drops) note(end_lines.repeat_and_drop(source_rate, run.rate()));
  return status;
}

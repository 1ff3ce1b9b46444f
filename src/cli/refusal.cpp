/*
 * Builds the refusal text and returns it without printing: each hint joins the source's name, a
 * cause and a remedy, and both share ffmpeg_advice.
 */
#include "cli/refusal.h"

#include <vector>

#include "run/preparing.h"

namespace {

// Opens with the full stop that ends the caller's sentence, so the cause put before it must not
// bring its own.
std::string ffmpeg_advice(const RefusedRun& run) {
  return ". To make a file zelk reads (mono, 16-bit, " + std::to_string(run.dest_rate) +
         " Hz): " + preparing_command(run.source_name, run.dest_rate) + "; then: " +
         command_after_preparing(run.source_name, run.dest_name, run.dest_rate, run.quality);
}

}  // namespace

std::string refusal_hint(const SourceCause& cause, const RefusedRun& run,
                         const std::string& prepare_command) {
  const std::string start = "zelk: " + run.source_name + " " + refusal_cause(cause);
  if (!prepare_command.empty()) return start + ". zelk -p reads it: " + prepare_command;
  return start + ffmpeg_advice(run);
}

std::string prepared_refusal_hint(const SourceCause& cause, const RefusedRun& run) {
  std::string what;
  switch (cause.kind) {
    case FileKind::too_short:
      what = "is too short for a sound file (" + std::to_string(cause.size) + " bytes)";
      break;
    case FileKind::mp4:
      what = "is an MP4 or M4A file, which zelk -p does not read";
      break;
    // A kind without a case of its own gets this general wording, so `what` is never left empty.
    default:
      what = "is in no form zelk -p reads";
      break;
  }
  return "zelk: " + run.source_name + " " + what + ffmpeg_advice(run);
}

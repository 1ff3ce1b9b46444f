// The destination of a run, written so that no slip or fault loses a file:
// - a regular file with one link is written to a temporary file beside it,
//   which is renamed over it at the end and keeps its permission bits, so
//   that a run that does not finish leaves the old file as it was;
// - a file the run creates is removed unless the run finishes, so that a
//   refused or failed run leaves no trace;
// - standard output's own file or pipe (/dev/stdout, or the same one by
//   another name) gets the stream alone, through standard output itself;
// - anything else (a device, a FIFO, a file with several links or reached
//   by a symbolic link, a file in a directory the run cannot write) is
//   written in place, as it always was, so that a link stays a link.
// Nothing is emptied before the run is sure to write (begin_writing), and
// zelk never writes over a WAV file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/files.h"
#include "cli/system_error.h"
#include "convert/stream_io.h"

// Why a destination could not be opened.
enum class DestinationRefusal {
  none,
  system,    // the system's reason, in `error`
  source,    // it is the source file, under this or another name
  wav_file,  // an existing WAV file, which zelk does not write over
};

class Destination final : public ByteWriter {
 public:
  Destination();
  ~Destination() override;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  // Opens `name` for the run whose source is `source`, creating it when
  // missing but emptying nothing. With `keep_wav_files` an existing file
  // that begins as a RIFF/WAVE file is refused. False, with refusal(), when
  // it cannot be the destination.
  bool open(const char* name, const Stream& source, bool keep_wav_files);

  DestinationRefusal refusal() const { return refusal_; }
  const SystemError& error() const { return error_; }
  bool is_open() const { return open_; }
  // Whether the stream goes to standard output's own file or pipe, and the
  // run's text therefore to standard error.
  bool is_standard_output() const { return standard_output_; }

  // Makes the destination ready to be written, once the run is sure to
  // write: makes the temporary file, or empties a file written in place.
  // False, with error(), when that fails; the destination is as it was.
  bool begin_writing();

  bool write(const std::uint8_t* bytes, std::size_t size) override;
  bool flush() override;

  // At the end of a run that wrote all it had to: hands on the last bytes,
  // closes the file and puts the temporary file in the destination's place.
  // False, with error(), when that fails: a temporary file is removed then,
  // and the old destination stays.
  bool finish();

  // Whether a write, the flush or finish() failed; its reason in error().
  bool failed() const { return failed_; }

 private:
  struct Platform;
  bool fail();
  void remove_unfinished();

  std::string name_;
  bool open_ = false;
  bool standard_output_ = false;
  bool created_ = false;   // made by this run: removed unless it finishes
  bool replaced_ = false;  // written beside and renamed over at the end
  bool regular_ = false;   // a file on a disk, emptied before it is written in place
  bool finished_ = false;
  bool failed_ = false;
  std::string temporary_;  // the file beside it, once made
  DestinationRefusal refusal_ = DestinationRefusal::none;
  SystemError error_;
  std::unique_ptr<Platform> platform_;
  Stream stream_;  // the stream the bytes go to, once begun
};

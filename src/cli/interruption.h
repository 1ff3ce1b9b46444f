// What an interrupted run leaves: nothing of its own. On SIGINT, SIGTERM,
// SIGHUP or SIGABRT (Ctrl-C, Ctrl-Break or a closed console on Windows) the
// files the run made and has not finished (the temporary file beside a
// destination it replaces, a destination it created) are removed, and the
// program then dies of the same signal, so that the shell sees 130 and so
// on; on Windows it ends with STATUS_CONTROL_C_EXIT, as Ctrl-C ends a
// program there. The handler does nothing a signal handler may not do: it unlinks the
// names set down beforehand and raises the signal again.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

// The files the handler removes: at most one of each.
enum class RunFile { temporary, created };

// Installs the handlers, once, before the run makes any file. A signal that
// was ignored when the program started (nohup, a background job) stays
// ignored.
void watch_interruptions();

// Sets down `path` (UTF-8) as one to remove if the run is interrupted; it
// replaces the one set down before in its place. False when the name is too
// long to be kept, which only leaves the file behind on an interruption.
bool remove_if_interrupted(RunFile which, const char* path);

// The file is no longer the handler's to remove: finished, or removed.
void forget_if_interrupted(RunFile which);

// Removes the files set down, as the handler does: for a run that must end
// at once, without the unwinding that would remove them (short of memory).
// Does nothing a signal handler may not do.
void remove_unfinished_files();

// Blocks the signals the handler takes in the calling thread, and in the
// threads it starts, for as long as the object lives; a signal that comes
// meanwhile is handled after. Around the making of a file and the setting
// down of its name, so that no signal finds the one without the other.
class InterruptionsHeld {
 public:
  InterruptionsHeld();
  ~InterruptionsHeld();
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
#ifndef _WIN32
  sigset_t saved_;  // the thread's mask before
#endif
};

#include "cli/interruption.h"

#include <atomic>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

// Fixed storage, written before the name is armed and read by the handler,
// which may run on any thread: no allocation, no lock.
constexpr std::size_t path_capacity = 4096;
struct WatchedPath {
  PathChar path[path_capacity] = {};
  std::atomic<bool> armed{false};
};
WatchedPath watched[2];

static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads it");

WatchedPath& slot(RunFile which) {
  return watched[which == RunFile::temporary ? 0 : 1];
}

void remove_watched() {
  for (WatchedPath& file : watched) {
    if (!file.armed.exchange(false)) continue;
#ifdef _WIN32
    // The run's own handle keeps the file until the process ends; it was
    // opened to be deleted meanwhile, and goes with the handle.
    static_cast<void>(DeleteFileW(file.path));
#else
    static_cast<void>(unlink(file.path));
#endif
  }
}

#ifdef _WIN32

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  remove_watched();
  // Ended here, with the status Windows gives a program that Ctrl-C stops,
  // rather than by the system's handler: wine's exits with 0, and a run cut
  // short must never read as a success. Nothing is unwound or flushed, as
  // with a signal: the report was flushed before the conversion started.
  static_cast<void>(TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT));
  return TRUE;
}

void on_abort(int signal_number) {
  remove_watched();
  static_cast<void>(std::signal(signal_number, SIG_DFL));
  static_cast<void>(std::raise(signal_number));
}

#else

constexpr int watched_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGABRT};

extern "C" void on_signal(int signal_number) {
  remove_watched();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  static_cast<void>(sigaction(signal_number, &fallback, nullptr));
  // Blocked while the handler runs: it ends the program as the handler
  // returns, by the system's default action, the one the shell reports.
  static_cast<void>(raise(signal_number));
}

sigset_t watched_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : watched_signals) sigaddset(&set, signal_number);
  return set;
}

#endif

}  // namespace

void watch_interruptions() {
  static bool installed = false;
  if (installed) return;
  installed = true;
#ifdef _WIN32
  static_cast<void>(SetConsoleCtrlHandler(on_console_event, TRUE));
  static_cast<void>(std::signal(SIGABRT, on_abort));
#else
  for (const int signal_number : watched_signals) {
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_mask = watched_set();
    action.sa_flags = SA_RESTART;
    static_cast<void>(sigaction(signal_number, &action, nullptr));
  }
#endif
}

bool remove_if_interrupted(RunFile which, const char* path) {
  WatchedPath& file = slot(which);
  file.armed = false;
#ifdef _WIN32
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, path, -1, file.path, static_cast<int>(path_capacity));
  if (size <= 0) return false;
#else
  const std::size_t size = std::strlen(path) + 1;
  if (size > path_capacity) return false;
  std::memcpy(file.path, path, size);
#endif
  file.armed = true;
  return true;
}

void forget_if_interrupted(RunFile which) {
  slot(which).armed = false;
}

void remove_unfinished_files() {
  remove_watched();
}

#ifdef _WIN32
InterruptionsHeld::InterruptionsHeld() = default;
InterruptionsHeld::~InterruptionsHeld() = default;
#else
InterruptionsHeld::InterruptionsHeld() : saved_() {
  const sigset_t set = watched_set();
  static_cast<void>(pthread_sigmask(SIG_BLOCK, &set, &saved_));
}

InterruptionsHeld::~InterruptionsHeld() {
  static_cast<void>(pthread_sigmask(SIG_SETMASK, &saved_, nullptr));
}
#endif

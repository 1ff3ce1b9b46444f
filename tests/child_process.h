// Runs a built program in a directory of its own and collects what it prints,
// and the few file operations the tests need, on POSIX systems and on
// Windows. Names are UTF-8 on both. (Not process.h: that would hide the C
// runtime's own header of that name on Windows.)
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal the program died of (POSIX), else 0
  std::string out;  // standard output
  std::string err;  // standard error
};

// The device that discards what is written and reads as empty.
#ifdef _WIN32
inline const std::string null_device = "NUL";
#else
inline const std::string null_device = "/dev/null";
#endif

// A UTF-8 name as the file system takes it.
inline std::filesystem::path file_path(const std::string& name) {
  return std::filesystem::u8path(name);
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(file_path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(file_path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file_path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(file_path(path), error));
}

inline bool make_directory(const std::string& path) {
  std::error_code error;
  return std::filesystem::create_directory(file_path(path), error);
}

inline bool make_hard_link(const std::string& existing, const std::string& link) {
  std::error_code error;
  std::filesystem::create_hard_link(file_path(existing), file_path(link), error);
  return !error;
}

// Sets the file's size, a sparse file where the system has them.
inline bool resize_file(const std::string& path, std::uintmax_t size) {
  std::error_code error;
  std::filesystem::resize_file(file_path(path), size, error);
  return !error;
}

#ifndef _WIN32
inline bool make_symbolic_link(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

inline bool is_symbolic_link(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_symlink(file_path(path), error);
}
#endif

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    for (unsigned tries = 0; tries < 100 && path_.empty(); ++tries) {
      const std::filesystem::path candidate =
          base / ("zelk-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(GetTickCount64()) + "-" + std::to_string(tries));
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate.u8string();
    }
#else
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelk-test-XXXXXX";
    path_ = mkdtemp(pattern.data()) ? pattern : "";
#endif
  }
  ~TempDir() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(file_path(path_), error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const {
    return path_;
  }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

struct RunOptions {
  // Where standard output goes: the null device, or a path absolute or
  // relative to the run's directory; empty for a file of the run's own.
  // Read back into RunResult::out, unless it is a device (a terminal).
  std::string stdout_path;
  // Start the program with no standard streams (descriptors 0..2 closed, or
  // no standard handles on Windows), as a careless service may; nothing is
  // read back then.
  bool standard_streams_closed = false;
#ifdef _WIN32
  // Called once the program has started, with its process id, before it is
  // waited for: to send it console events.
  std::function<void(DWORD)> started;
#else
  // A descriptor that standard output is a copy of, such as a pipe's end,
  // in place of stdout_path; nothing is read back into RunResult::out then.
  int stdout_descriptor = -1;
  // Called once the program has started, with its process id, before it is
  // waited for: to send it signals.
  std::function<void(pid_t)> started;
#endif
};

#ifdef _WIN32

inline std::wstring wide(const std::string& text) {
  return file_path(text).wstring();
}

// One argument as the C runtime's parser splits the command line again.
inline std::wstring quoted_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double only before a quote, which is escaped itself.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// Opens a file for the child to inherit, shared as a shell's redirection is.
inline HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(wide(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts `program` in `dir` with the given standard handles, none when
// `handles` is false, and waits for its exit status.
inline int spawn_and_wait(const std::string& program, const std::vector<std::string>& args,
                          const std::string& dir, bool handles, HANDLE in, HANDLE out, HANDLE err,
                          const std::function<void(DWORD)>& started = {}) {
  std::wstring command_line = quoted_argument(wide(program));
  for (const auto& a : args) command_line += L" " + quoted_argument(wide(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles ? in : nullptr;
  startup.hStdOutput = handles ? out : nullptr;
  startup.hStdError = handles ? err : nullptr;
  PROCESS_INFORMATION process{};
  // Under wine, with many tests starting programs at once, a start now and
  // then fails for no reason of the program's (seen once in several hundred
  // runs of the suite): it is tried again, a little later, before the test
  // is told that the program did not run.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(wide(program).c_str(), command_line.data(), nullptr, nullptr,
                       handles ? TRUE : FALSE, 0, nullptr, wide(dir).c_str(), &startup,
                       &process) != 0) {
      break;
    }
    if (attempt == 5) {
      std::fprintf(stderr, "could not start %s: error %lu\n", program.c_str(),
                   static_cast<unsigned long>(GetLastError()));
      return -1;
    }
    Sleep(static_cast<DWORD>(100 * attempt));
  }
  if (started) started(process.dwProcessId);
  DWORD code = 0;
  WaitForSingleObject(process.hProcess, INFINITE);
  const bool exited = GetExitCodeProcess(process.hProcess, &code) != 0;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exited ? static_cast<int>(code) : -1;
}

#else

// Starts `program` in `dir`, its standard streams opened on the given files
// (standard output a copy of `out_descriptor` when that is not -1) or closed
// when `out_path` is empty, and waits for it: its exit status, and the
// signal it died of in `signal`.
inline int spawn_and_wait(const std::string& program, const std::vector<std::string>& args,
                          const std::string& dir, const std::string& out_path,
                          const std::string& err_path, const RunOptions& options = {},
                          int* signal = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (out_path.empty()) {
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.stdout_descriptor >= 0) {
      posix_spawn_file_actions_adddup2(&actions, options.stdout_descriptor, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The signals a run takes start as the system's defaults, whatever this
  // process was given (a background job ignores SIGINT).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int failed =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed == 0 && options.started) options.started(pid);
  int wstatus = 0;
  if (failed != 0 || waitpid(pid, &wstatus, 0) != pid) return -1;
  if (WIFSIGNALED(wstatus) && signal != nullptr) *signal = WTERMSIG(wstatus);
  if (!WIFEXITED(wstatus)) return -1;
  return WEXITSTATUS(wstatus);
}

#endif

// Runs `program` with `args` in `dir`, standard input on the null device.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& dir, const RunOptions& options = {}) {
  const std::string& given = options.stdout_path;
  const std::string out_path = given.empty() ? dir + "/.stdout"
                               : given == null_device || file_path(given).is_absolute()
                                   ? given
                                   : dir + "/" + given;
  const std::string err_path = dir + "/.stderr";
  RunResult result;
#ifdef _WIN32
  const HANDLE in = inheritable(null_device, GENERIC_READ, OPEN_EXISTING);
  const HANDLE out = options.standard_streams_closed
                         ? INVALID_HANDLE_VALUE
                         : inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = options.standard_streams_closed
                         ? INVALID_HANDLE_VALUE
                         : inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  result.status = spawn_and_wait(program, args, dir, !options.standard_streams_closed, in, out, err,
                                 options.started);
  for (const HANDLE handle : {in, out, err}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
#else
  result.status =
      spawn_and_wait(program, args, dir, options.standard_streams_closed ? std::string() : out_path,
                     err_path, options, &result.signal);
#endif
  if (options.standard_streams_closed) return result;
  // A terminal is not read back: it would wait for input.
  std::error_code error;
#ifndef _WIN32
  if (options.stdout_descriptor < 0 &&
      !std::filesystem::is_character_file(file_path(out_path), error)) {
    result.out = read_text(out_path);
  }
#else
  result.out = read_text(out_path);
#endif
  result.err = read_text(err_path);
  if (options.stdout_path.empty()) std::filesystem::remove(file_path(out_path), error);
  std::filesystem::remove(file_path(err_path), error);
  return result;
}

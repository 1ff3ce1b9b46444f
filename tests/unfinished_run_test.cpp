// A run that does not finish keeps the old destination: killed by a signal
// before its first write, in the middle of the stream or while -q searches
// on several threads, or short of memory anywhere, it leaves an existing
// destination byte for byte as it was, makes no new one and leaves no
// temporary file; the banner and the report are in the log all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "format/wav_header.h"
#include "programs.h"
#include "sanitized.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// The names in the run's directory, the run's own files among them.
std::vector<std::string> names_in(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file_path(dir.path()))) {
    const std::string name = entry.path().filename().u8string();
    if (name != ".stdout" && name != ".stderr" && name != "log.txt") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The temporary file beside the destination, once the run has made it.
std::string temporary_file(const TempDir& dir) {
  for (const std::string& name : names_in(dir)) {
    if (name[0] == '.' && name.find(".zelk-") != std::string::npos) return dir / name;
  }
  return "";
}

std::uintmax_t size_of(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file_path(path), error);
  return error ? 0 : size;
}

// Waits, up to 20 s, until `ready` holds.
bool wait_for(const std::function<bool()>& ready) {
  for (int i = 0; i < 20000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::vector<std::uint8_t> long_wav(std::uint32_t frames) {
  return wav_file(8, 15600, frames, Signal(Signal::noise, 15600));
}

}  // namespace

#ifdef _WIN32

namespace {

// A console of the test's own, which the run shares, so that a Ctrl-C sent
// to it reaches the run as one typed at its window does. The test lets it
// pass; its own standard handles stay where they were.
class SharedConsole {
 public:
  SharedConsole() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    static_cast<void>(FreeConsole());
    made_ = AllocConsole() != 0;
    SetStdHandle(STD_INPUT_HANDLE, in);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
    static_cast<void>(SetConsoleCtrlHandler(let_pass, TRUE));
  }
  // Kept to the end, with the handler: the test's own copy of an event may
  // come late, and wine ends a process that frees its console.
  SharedConsole(const SharedConsole&) = delete;
  SharedConsole& operator=(const SharedConsole&) = delete;
  bool made() const { return made_; }

 private:
  static BOOL WINAPI let_pass(DWORD) { return TRUE; }
  bool made_ = false;
};

}  // namespace

TEST(UnfinishedRun, CtrlCLeavesTheOldDestinationOrNoneAndStopsTheRun) {
  // Ctrl-C while -q searches on all the processors, and while zelk-decode
  // writes: the status is the one Windows gives a program that
  // Ctrl-C stops, an existing destination is as it was, and the run leaves
  // no file of its own.
  struct Case {
    const char* name;
    bool decode;
    bool existing;
  };
  const Case cases[] = {
      {"-q, new", false, false},
      {"-q, existing", false, true},
      {"zelk-decode, new", true, false},
      {"zelk-decode, existing", true, true},
  };
  SharedConsole console;
  ASSERT_TRUE(console.made());
  for (const Case& c : cases) {
    TempDir dir;
    const std::string source = c.decode ? "a.pcm" : "a.wav";
    const std::string destination = c.decode ? "b.wav" : "b.pcm";
    if (c.decode) {
      write_bytes(dir / source, {});
      ASSERT_TRUE(resize_file(dir / source, std::uintmax_t{256} << 20));
    } else {
      write_bytes(dir / source, long_wav(20000000));
    }
    if (c.existing) write_bytes(dir / destination, precious);
    const std::vector<std::string> before = names_in(dir);
    std::vector<std::string> args = {source, destination};
    if (!c.decode) args.push_back("-q");
    RunOptions options;
    options.stdout_path = "log.txt";
    bool caught = false;
    options.started = [&](DWORD) {
      caught = wait_for(
          [&] { return size_of(c.existing ? temporary_file(dir) : dir / destination) > 100000; });
      static_cast<void>(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    };
    const RunResult r =
        run_program(c.decode ? ZELK_DECODE_PATH : ZELK_PATH, args, dir.path(), options);
    EXPECT_TRUE(caught) << c.name;
    EXPECT_EQ(static_cast<DWORD>(r.status), STATUS_CONTROL_C_EXIT) << c.name << " " << r.err;
    if (c.existing) {
      EXPECT_EQ(read_bytes(dir / destination), precious) << c.name;
    }
    EXPECT_EQ(names_in(dir), before) << c.name;
    const std::string banner = c.decode ? zelk_decode_program().banner : zelk_program().banner;
    EXPECT_EQ(read_text(dir / "log.txt").substr(0, banner.size()), banner) << c.name;
  }
}

#else

namespace {

// Sends `signal_number` to the running program, and kills it outright if it
// has not ended 10 s later: a test that fails, not one that waits for ever.
void interrupt(pid_t pid, int signal_number) {
  kill(pid, signal_number);
  const bool ended = wait_for([&] {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  });
  if (!ended) kill(pid, SIGKILL);
}

// A source that comes through a FIFO: `bytes`, then nothing, until the run
// has ended. The writer's own SIGPIPE, once the run is gone, is blocked.
class FifoSource {
 public:
  FifoSource(const std::string& path, std::vector<std::uint8_t> bytes) {
    EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
    writer_ = std::thread([this, path, bytes] {
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      opened_ = true;
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      close(fd);
    });
    path_ = path;
  }
  ~FifoSource() {
    release_ = true;
    // A run that never opened it would leave the writer waiting.
    const int unblock = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (unblock >= 0) close(unblock);
  }
  bool opened() const { return opened_; }

 private:
  std::string path_;
  std::atomic<bool> opened_{false};
  std::atomic<bool> release_{false};
  std::thread writer_;
};

}  // namespace

TEST(UnfinishedRun, ASignalLeavesTheOldDestinationOrNoneAndKillsTheRun) {
  enum class When {
    reading_the_header,  // before the run is sure to write: nothing made but the new name
    before_first_write,  // the report said, the temporary file made, nothing written
    mid_stream,          // megabytes written
    searching,           // zelk -q on several threads
  };
  struct Case {
    const char* name;
    When when;
    int signal_number;
    bool existing;  // the destination existed before the run
  };
  const Case cases[] = {
      {"header, new", When::reading_the_header, SIGINT, false},
      {"header, existing", When::reading_the_header, SIGTERM, true},
      {"before the first write, new", When::before_first_write, SIGHUP, false},
      {"before the first write, existing", When::before_first_write, SIGINT, true},
      {"mid-stream, new", When::mid_stream, SIGTERM, false},
      {"mid-stream, existing", When::mid_stream, SIGINT, true},
      {"mid-stream, existing, SIGHUP", When::mid_stream, SIGHUP, true},
      {"-q, existing", When::searching, SIGINT, true},
      {"-q, new", When::searching, SIGTERM, false},
  };
  const std::string banner = zelk_program().banner;
  for (const Case& c : cases) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal back from its handler while the thread
    // waits in read(), as it does on the FIFO: only -q's case is for it.
    if (c.when != When::searching) continue;
#endif
    TempDir dir;
    if (c.existing) write_bytes(dir / "b.pcm", precious);
    std::vector<std::string> args = {"a.wav", "b.pcm", "-f=15600"};
    std::unique_ptr<FifoSource> fifo;
    std::vector<std::uint8_t> source = long_wav(4000000);
    switch (c.when) {
      case When::reading_the_header:
        source.clear();
        break;
      case When::before_first_write:
        source.resize(wav_header_size);
        break;
      case When::mid_stream:
        break;
      case When::searching:
        args.push_back("-q");
        break;
    }
    if (c.when == When::searching) {
      write_bytes(dir / "a.wav", long_wav(20000000));
    } else {
      fifo = std::make_unique<FifoSource>(dir / "a.wav", source);
    }
    const std::vector<std::string> before = names_in(dir);
    const std::string log = dir / "log.txt";
    const auto said = [&] { return read_text(log); };
    RunOptions options;
    options.stdout_path = "log.txt";
    bool was_ready = false;
    options.started = [&](pid_t pid) {
      was_ready = wait_for([&] {
        switch (c.when) {
          case When::reading_the_header:
            return fifo->opened() && exists(dir / "b.pcm");
          case When::before_first_write:
            return said().find("converting.") != std::string::npos;
          case When::mid_stream:
            return size_of(c.existing ? temporary_file(dir) : dir / "b.pcm") > 1000000;
          case When::searching:
            return said().find("converting.") != std::string::npos;
        }
        return false;
      });
      // Time to read on, block, or search.
      std::this_thread::sleep_for(std::chrono::milliseconds(c.when == When::searching ? 500 : 50));
      interrupt(pid, c.signal_number);
    };
    const RunResult r = run_program(ZELK_PATH, args, dir.path(), options);
    fifo.reset();
    EXPECT_TRUE(was_ready) << c.name;
    EXPECT_EQ(r.signal, c.signal_number) << c.name << ": status " << r.status << " " << r.err;
    if (c.existing) {
      EXPECT_EQ(read_bytes(dir / "b.pcm"), precious) << c.name;
    }
    // No new destination, no temporary file.
    EXPECT_EQ(names_in(dir), before) << c.name;
    // The log holds the banner, and the report once the header was read.
    const std::string text = said();
    EXPECT_EQ(text.substr(0, banner.size()), banner) << c.name;
    if (c.when != When::reading_the_header) {
      EXPECT_NE(text.find("Channel             :     1                1\n\nconverting."),
                std::string::npos)
          << c.name << ": " << text;
    }
  }
}

TEST(UnfinishedRun, ASignalStopsZelkDecodeMidStream) {
  // A regular file, as zelk-decode needs, long enough to be caught while it
  // writes: the run is stopped there, then given the signal.
  for (const bool existing : {false, true}) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
      TempDir dir;
      write_bytes(dir / "a.pcm", {});
      ASSERT_TRUE(resize_file(dir / "a.pcm", std::uintmax_t{256} << 20));
      if (existing) write_bytes(dir / "b.wav", precious);
      const std::vector<std::string> before = names_in(dir);
      RunOptions options;
      options.stdout_path = "log.txt";
      bool caught = false;
      options.started = [&](pid_t pid) {
        caught = wait_for(
            [&] { return size_of(existing ? temporary_file(dir) : dir / "b.wav") > 1000000; });
        kill(pid, SIGSTOP);
        kill(pid, signal_number);
        kill(pid, SIGCONT);
        interrupt(pid, signal_number);
      };
      const RunResult r = run_program(ZELK_DECODE_PATH, {"a.pcm", "b.wav"}, dir.path(), options);
      const std::string what =
          std::string(existing ? "existing " : "new ") + std::to_string(signal_number);
      EXPECT_TRUE(caught) << what;
      EXPECT_EQ(r.signal, signal_number) << what;
      if (existing) {
        EXPECT_EQ(read_bytes(dir / "b.wav"), precious) << what;
      }
      EXPECT_EQ(names_in(dir), before) << what;
      EXPECT_EQ(
          read_text(dir / "log.txt"),
          zelk_decode_program().banner + std::string("decoding 536870912 samples at 15600 Hz..."))
          << what;
    }
  }
}

TEST(UnfinishedRun, AnIgnoredSignalStaysIgnored) {
  // nohup's SIGHUP: the run goes on to its end.
  TempDir dir;
  write_bytes(dir / "a.wav", long_wav(1000000));
  const RunResult normal = run_program(ZELK_PATH, {"a.wav", "normal.pcm"}, dir.path());
  ASSERT_EQ(normal.status, 0);
  const RunResult r =
      run_program("/bin/sh",
                  {"-c", std::string("trap '' HUP; ") + ZELK_PATH + " a.wav b.pcm & " +
                             "sleep 0.05; kill -HUP $!; wait $!"},
                  dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(dir / "b.pcm"), read_bytes(dir / "normal.pcm"));
}

#endif

#if !defined(_WIN32) && !defined(ZELK_SANITIZED)
TEST(UnfinishedRun, ALackOfMemoryAnywhereIsOneLineAndLeavesTheDestination) {
  // Address-space limits from where the program barely starts to where it
  // converts: each run either converts in full or says "out of memory" with
  // status 1, the old destination as it was, nothing left beside it, and
  // what it printed flushed. -q runs its search on several threads. The
  // destination is a file of one link, written beside and renamed, and one
  // of two links, written in place.
  struct Case {
    const Program program;
    std::vector<std::string> extra;
    int first, last, step;  // the limits tried, in KiB: `step` apart, or an eighth when 0
  };
  Program zelk = zelk_program();
  zelk.source_bytes = wav_file(8, 15600, 400000, Signal(Signal::noise, 15600));
  Program decode = zelk_decode_program();
  decode.source_bytes.assign(200000, 0x17);
  // zelk-decode needs little more than the runtime itself: it is tried
  // closely around where it starts.
  const Case cases[] = {
      {zelk, {}, 4000, 60000, 0}, {zelk, {"-q"}, 4000, 200000, 0}, {decode, {}, 5000, 9000, 100}};
  for (const Case& c : cases) {
    const Program& program = c.program;
    TempDir dir;
    write_bytes(dir / program.source, program.source_bytes);
    std::vector<std::string> args = {program.source, "normal"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(run_program(program.path, args, dir.path()).status, 0);
    const std::vector<std::uint8_t> expected = read_bytes(dir / "normal");
    std::string command = std::string(program.path) + " " + program.source + " b.out";
    for (const std::string& option : c.extra) command += " " + option;
    int converted = 0;
    int out_of_memory = 0;
    for (int limit = c.first; limit <= c.last; limit += c.step > 0 ? c.step : limit / 8) {
      for (const bool in_place : {false, true}) {
        std::filesystem::remove(file_path(dir / "b.link"));
        write_bytes(dir / "b.out", precious);
        if (in_place) {
          std::filesystem::create_hard_link(file_path(dir / "b.out"), file_path(dir / "b.link"));
        }
        const std::vector<std::string> before = names_in(dir);
        const RunResult r = run_program(
            "/bin/sh", {"-c", "ulimit -v " + std::to_string(limit) + "; exec " + command},
            dir.path());
        const std::string what = command + " at " + std::to_string(limit) + " KiB" +
                                 (in_place ? ", written in place" : "");
        // Below some limit the loader or the C++ runtime cannot start the
        // program at all: its usage text does not come either.
        const RunResult started = run_program(
            "/bin/sh", {"-c", "ulimit -v " + std::to_string(limit) + "; exec " + program.path},
            dir.path());
        if (started.status != 1) continue;
        ASSERT_TRUE(r.status == 0 || r.status == 1) << what << ": " << r.status << " " << r.err;
        EXPECT_EQ(names_in(dir), before) << what;
        if (r.status == 0) {
          ++converted;
          EXPECT_TRUE(read_bytes(dir / "b.out") == expected) << what;
          continue;
        }
        ++out_of_memory;
        const std::string line =
            std::string(program.takes_quality ? "zelk" : "zelk-decode") + ": out of memory\n";
        ASSERT_GE(r.err.size(), line.size()) << what;
        EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << what;
        EXPECT_EQ(read_bytes(dir / "b.out"), precious) << what;
        if (!r.out.empty()) {
          EXPECT_EQ(r.out.substr(0, std::string(program.banner).size()), program.banner) << what;
        }
      }
    }
    EXPECT_GT(converted, 0) << command;
    EXPECT_GT(out_of_memory, 0) << command;
  }
}
#endif

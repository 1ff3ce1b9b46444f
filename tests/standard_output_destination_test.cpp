// Standard output as the destination (/dev/stdout, /dev/fd/1, or standard
// output's own file or pipe by another name): the stream goes there alone,
// and everything the run says goes to standard error. For a regular file, a
// pipe and a terminal, with both programs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "programs.h"
#include "raw_terminal.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// The normal run: what it says, and its stream.
struct Expected {
  // Taken from the run's standard output, which carries the text alone because the stream went to
  // a file of its own.
  std::string said;
  std::vector<std::uint8_t> stream;
};

// Runs the program in the caller's directory with "normal" as destination, a name the runs under
// test do not use. A failed run is recorded but does not stop the test, so later comparisons may
// then fail too.
Expected normal_run(const Program& program, const TempDir& dir) {
  const RunResult r = run_program(program.path, {program.source, "normal"}, dir.path());
  EXPECT_EQ(r.status, 0) << program.path << r.out;
  return {r.out, read_bytes(dir / "normal")};
}

// Only a prefix is compared. substr clamps to the length of the text, so a standard error that is
// too short fails the comparison instead of throwing.
void expect_said_on_standard_error(const RunResult& r, const Expected& expected,
                                   const std::string& what) {
  // The notes zelk adds come after the text the run printed.
  EXPECT_EQ(r.err.substr(0, expected.said.size()), expected.said) << what;
}

}  // namespace

TEST(StandardOutputDestination, ARegularFileGetsTheStreamAlone) {
  // `dest` is the argument as typed, `stdout_path` is where the run's standard output is sent, and
  // the flag says whether the two should count as the same file.
  struct Case {
    std::string dest;
    std::string stdout_path;
    bool is_standard_output;
  };
  const Case cases[] = {
      {"out.txt", "out.txt", true},
      {"sub/../out.txt", "out.txt", true},
      {"hard.txt", "out.txt", true},  // a hard link to out.txt
#ifndef _WIN32
      {"/dev/stdout", "out.txt", true},
      {"../../../../dev/stdout", "out.txt", true},
      {"/dev/fd/1", "out.txt", true},
      {"/proc/self/fd/1", "out.txt", true},
#endif
      {"other.txt", "out.txt", false},
      // A device such as the null device is written as any other, and the
      // text goes to standard output, however both are named.
      {null_device, null_device, false},
  };
  for (const Program& program : programs()) {
    for (const Case& c : cases) {
      TempDir dir;
      write_bytes(dir / program.source, program.source_bytes);
      const Expected expected = normal_run(program, dir);
      // On POSIX "sub/../out.txt" resolves only if sub exists.
      make_directory(dir / "sub");
      // The file has to exist before the next line can link to it, and both names then show the
      // same bytes.
      write_bytes(dir / "out.txt", {});
      ASSERT_TRUE(make_hard_link(dir / "out.txt", dir / "hard.txt"));
      RunOptions options;
      options.stdout_path = c.stdout_path;
      const RunResult r = run_program(program.path, {program.source, c.dest}, dir.path(), options);
      const std::string what = std::string(program.path) + " " + c.dest;
      EXPECT_EQ(r.status, 0) << what << r.err;
      if (c.is_standard_output) {
        EXPECT_TRUE(read_bytes(dir / "out.txt") == expected.stream) << what;
        expect_said_on_standard_error(r, expected, what);
      } else if (c.dest == null_device) {
        // Nothing can be read back from the null device, so the check is that the banner was not
        // diverted to standard error.
        EXPECT_EQ(r.err.find(program.banner), std::string::npos) << what;
      } else {
        EXPECT_EQ(r.out, expected.said) << what;
        EXPECT_TRUE(read_bytes(dir / "other.txt") == expected.stream) << what;
      }
    }
  }
}

TEST(StandardOutputDestination, ARefusedRunSaysWhyOnStandardErrorAndWritesNothing) {
  for (const Program& program : programs()) {
    TempDir dir;
    write_bytes(dir / program.source, program.source_bytes);
    write_bytes(dir / "out.txt", {});
    RunOptions options;
    options.stdout_path = "out.txt";
    const RunResult r =
        run_program(program.path, {program.source, "out.txt", "-x"}, dir.path(), options);
    EXPECT_EQ(r.status, 1) << program.path;
    // The file is destination and standard output at once, so its being empty rules out stream
    // bytes and stray text alike.
    EXPECT_TRUE(read_bytes(dir / "out.txt").empty()) << program.path;
    EXPECT_EQ(r.err.substr(0, std::string(program.banner).size()), program.banner) << program.path;
    EXPECT_NE(r.err.find(program.usage_start), std::string::npos) << program.path;
  }
}

#ifndef _WIN32

namespace {

// Everything read from `fd` until `done` is set and nothing more comes.
std::vector<std::uint8_t> read_all(int fd, const std::atomic<bool>& done) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[65536];
  // `quiet` counts polls in a row that bring nothing once `done` is set. Each waits up to 10 ms,
  // so 20 of them give late bytes about 200 ms, and any data starts the count again.
  for (int quiet = 0; quiet < 20;) {
    pollfd p{fd, POLLIN, 0};
    // Input is tested before hangup because poll can report both together: bytes still in a closed
    // pipe are read first.
    if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN) != 0) {
      const ssize_t n = read(fd, block, sizeof block);
      if (n <= 0) break;
      bytes.insert(bytes.end(), block, block + n);
      quiet = 0;
    } else if ((p.revents & (POLLHUP | POLLERR)) != 0 && done) {
      break;
    } else if (done) {
      ++quiet;
    }
  }
  return bytes;
}

}  // namespace

TEST(StandardOutputDestination, APipeGetsTheStreamAlone) {
  // zelk in.wav /dev/stdout | cat > piped.bin, and zelk-decode's for aplay.
  for (const Program& program : programs()) {
    TempDir dir;
    write_bytes(dir / program.source, program.source_bytes);
    const Expected expected = normal_run(program, dir);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Close-on-exec keeps these two descriptors out of the program being run; a stray copy of the
    // write end there would hold back the hangup.
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    std::atomic<bool> done{false};
    std::vector<std::uint8_t> piped;
    // The reader starts before the run, since a pipe holds a limited amount and a writer blocks
    // once it is full.
    std::thread reader([&] { piped = read_all(ends[0], done); });
    RunOptions options;
    options.stdout_descriptor = ends[1];
    const RunResult r =
        run_program(program.path, {program.source, "/dev/stdout"}, dir.path(), options);
    // Closing the last write end here lets the reader see the hangup, and `done` lets it act on
    // that. `piped` is looked at only after the join, so it needs no lock.
    close(ends[1]);
    done = true;
    reader.join();
    close(ends[0]);
    EXPECT_EQ(r.status, 0) << program.path << r.err;
    EXPECT_TRUE(piped == expected.stream)
        << program.path << ": " << piped.size() << " bytes for " << expected.stream.size();
    expect_said_on_standard_error(r, expected, program.path);
  }
}

TEST(StandardOutputDestination, ATerminalGetsTheStreamAlone) {
  for (const Program& program : programs()) {
    TempDir dir;
    write_bytes(dir / program.source, program.source_bytes);
    const Expected expected = normal_run(program, dir);
    RawTerminal pty;
    ASSERT_TRUE(open_raw_terminal(pty));
    const int master = pty.master;
    const int own = pty.own;
    const std::string& terminal = pty.path;
    std::atomic<bool> done{false};
    std::vector<std::uint8_t> shown;
    std::thread reader([&] { shown = read_all(master, done); });
    RunOptions options;
    options.stdout_path = terminal;
    const RunResult r =
        run_program(program.path, {program.source, "/dev/stdout"}, dir.path(), options);
    // Unlike the pipe test, nothing is closed before the join, so the reader can end by its count
    // of quiet polls.
    done = true;
    reader.join();
    close(own);
    close(master);
    EXPECT_EQ(r.status, 0) << program.path << r.err;
    EXPECT_TRUE(shown == expected.stream)
        << program.path << ": " << shown.size() << " bytes for " << expected.stream.size();
    expect_said_on_standard_error(r, expected, program.path);
  }
}

#endif

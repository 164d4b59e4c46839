#pragma once
// Runs one of our programs as a child process, the way an administrator would: its own working
// directory, arguments, and standard output and error captured to files (no pipe can fill up and
// stall it). The wait is bounded: a child that outlives its limit is killed and reported as such.
// Also splits the logger's lines ("<time> <LEVEL> [<category>] <text>") into level and text.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/io/TestDirectory.h"

extern char** environ;

namespace zrb::testing {

struct ProgramLine {
  std::string level;  // "ERROR", "WARN" or "INFO"
  std::string text;

  bool operator==(const ProgramLine&) const = default;
};

inline void PrintTo(const ProgramLine& line, std::ostream* os) {
  *os << line.level << " \"" << line.text << "\"";
}

struct ProgramResult {
  int exitCode = -1;  // -1 when the program did not exit by itself
  bool timedOut = false;
  std::string out;
  std::string err;

  // The logged lines (standard error), in order.
  std::vector<ProgramLine> lines() const {
    std::vector<ProgramLine> result;
    std::size_t start = 0;
    while (start < err.size()) {
      std::size_t end = err.find('\n', start);
      if (end == std::string::npos) end = err.size();
      const std::string_view line(err.data() + start, end - start);
      start = end + 1;
      // "<date> <time> <LEVEL> [<category>] <text>": the level follows the second blank when the
      // time holds one, so find it by the category's bracket instead.
      const std::size_t bracket = line.find(" [");
      const std::size_t close = line.find("] ", bracket == std::string_view::npos ? 0 : bracket);
      if (bracket == std::string_view::npos || close == std::string_view::npos) {
        result.push_back({"", std::string(line)});
        continue;
      }
      const std::size_t levelStart = line.rfind(' ', bracket - 1);
      result.push_back({std::string(line.substr(levelStart + 1, bracket - levelStart - 1)),
                        std::string(line.substr(close + 2))});
    }
    return result;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const ProgramLine& line : lines()) result.push_back(line.text);
    return result;
  }
  // True when some line holds `part`, or standard output does.
  bool mentions(std::string_view part) const {
    return err.find(part) != std::string::npos || out.find(part) != std::string::npos;
  }
};

inline std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `program` with `args` in `workingDirectory`, waiting at most `limit`.
inline ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& workingDirectory,
                                std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  ProgramResult result;
  const quarn::io::testing::TestDirectory capture;
  const std::string outPath = capture.file("stdout");
  const std::string errPath = capture.file("stderr");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

  std::vector<std::string> argvText;
  argvText.push_back(program);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << spawned;
    return result;
  }

  // The child's exit is an event: wait for it on its process descriptor, bounded by the limit.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool exited = true;
  if (pidfd >= 0) {
    pollfd descriptor{pidfd, POLLIN, 0};
    exited = ::poll(&descriptor, 1, static_cast<int>(limit.count())) == 1;
    ::close(pidfd);
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    result.timedOut = true;
    ADD_FAILURE() << program << " did not end within " << limit.count() << " ms";
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = readWhole(outPath);
  result.err = readWhole(errPath);
  return result;
}

}  // namespace zrb::testing

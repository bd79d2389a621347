/*
 * Forks a child that sets up its folder, TMPDIR and standard streams before execv replaces it,
 * while the parent keeps the process id for the kill and the wait. A failed setup step in the
 * child reaches the parent only as exit status 127. Each started program takes one wait, which
 * reaps it; a kill must come before that, since the system may reuse the id afterwards.
 */
#include "tests/process.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "tests/test_support.h"

std::string makeUniqueFolder(const std::string& prefix) {
  // mkdtemp writes the unique characters over the six X's in place, so pattern ends up as the
  // folder's real name.
  std::string pattern = prefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

StartedProgram startProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& folder, const std::string& tmpdir, const TempDir& scratch) {
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
    if (!freopen(scratch.file("in").c_str(), "rb", stdin) || !freopen(scratch.file("out").c_str(), "wb", stdout) ||
        !freopen(scratch.file("err").c_str(), "wb", stderr)) {
      _exit(127);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and unflushed stream buffers that fork copied from the parent;
    // exit would run and flush them a second time.
    _exit(127);
  }
  return {static_cast<std::uintptr_t>(child)};
}

void killProgram(const StartedProgram& started) { kill(static_cast<pid_t>(started.process), SIGKILL); }

RunResult waitForProgram(const StartedProgram& started, const TempDir& scratch) {
  int status = 0;
  waitpid(static_cast<pid_t>(started.process), &status, 0);
  RunResult result;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // A child killed early may not have made its output files yet.
  if (fileExists(scratch.file("out"))) result.out = readText(scratch.file("out"));
  if (fileExists(scratch.file("err"))) result.err = readText(scratch.file("err"));
  return result;
}

bool makeFifo(const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }

bool testsCanMakeSymbolicLinks() { return true; }

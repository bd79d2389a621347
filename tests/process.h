#pragma once
// What the tests need of the system to run the program: a fresh folder and a child process. One
// form for each system, picked by the build; runProgram is declared in test_support.h.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/test_support.h"

// Makes a new folder named prefix and some unique characters: its path. Throws when it cannot.
std::string makeUniqueFolder(const std::string& prefix);

// Runs the program like runProgram and kills it outright after delay, unless it ended before.
RunResult runProgramKilledAfter(const std::string& program, const std::vector<std::string>& arguments,
                                const std::string& folder, const std::string& tmpdir, std::chrono::microseconds delay);

// A program started with its standard input, output and error on a scratch folder's files "in",
// "out" and "err": the process's id on POSIX, its handle on Windows.
struct StartedProgram {
  std::uintptr_t process = 0;
};
StartedProgram startProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& folder, const std::string& tmpdir, const TempDir& scratch);
// Kills it outright.
void killProgram(const StartedProgram& started);
// Waits for its end: its status and what it wrote.
RunResult waitForProgram(const StartedProgram& started, const TempDir& scratch);

// Makes a FIFO at path: false where the system has none.
bool makeFifo(const std::string& path);

// Whether the tests can make symbolic links: Windows gives that right to administrators only.
bool testsCanMakeSymbolicLinks();

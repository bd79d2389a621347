#pragma once
// What the tests need of the system to run the program: a fresh folder and a child process. One
// form for each system, picked by the build; runProgram is declared in test_support.h.

#include <string>

// Makes a new folder named prefix and some unique characters: its path. Throws when it cannot.
std::string makeUniqueFolder(const std::string& prefix);

// Whether the tests can make symbolic links: Windows gives that right to administrators only.
bool testsCanMakeSymbolicLinks();

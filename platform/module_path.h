#pragma once
// Stand-in for GetModuleFileNameA: the running program's own file path.

#include <string>

// The path of the running executable, or "" when the platform cannot tell.
std::string GetModuleFileNameA();

// The tests' process runner on Windows: CreateProcessW with the standard streams in files, the
// temporary folder passed as TMP and TEMP (TMPDIR on Linux), results read as a POSIX shell would.

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/utf8_win32.h"
#include "tests/process.h"
#include "tests/test_support.h"

namespace {

std::wstring wide(const std::string& text) { return widePath(text); }

// One argument quoted so that the C runtime's command line parser gives it back unchanged.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each is doubled.
    result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(2 * backslashes, L'\\');
  result += L'"';
  return result;
}

// The environment of this process with TMP and TEMP set to folder, as a block CreateProcessW takes.
std::wstring environmentWithTemporaryFolder(const std::string& folder) {
  std::wstring block;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) {
      std::wstring name(entry, wcscspn(entry + 1, L"=") + 1);
      if (!folder.empty() && (_wcsicmp(name.c_str(), L"TMP") == 0 || _wcsicmp(name.c_str(), L"TEMP") == 0)) continue;
      block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(strings);
  }
  if (!folder.empty()) {
    for (const wchar_t* name : {L"TMP=", L"TEMP="}) block.append(name).append(wide(folder)).push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

struct Handle {
  HANDLE value = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE && value != nullptr) CloseHandle(value);
  }
};

HANDLE inheritableFile(const std::string& path, bool forWriting) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  HANDLE file = CreateFileW(wide(path).c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, forWriting ? CREATE_ALWAYS : OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  return file;
}

// A Windows console program writes "\r\n" for each line end; the tests compare "\n".
std::string withoutCarriageReturns(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

}  // namespace

std::string makeUniqueFolder(const std::string& prefix) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    std::string path = prefix + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string((static_cast<unsigned long long>(now.QuadPart) + attempt) % 1000000007u);
    if (CreateDirectoryW(wide(path).c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

bool testsCanMakeSymbolicLinks() { return false; }

namespace {

// A process killed by the tests ends with this status, and reads as killed by SIGKILL (9, a
// number Windows' headers do not name).
constexpr UINT kKilledStatus = 0xDEAD;
constexpr int kKillSignal = 9;

}  // namespace

StartedProgram startProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& folder, const std::string& tmpdir, const TempDir& scratch) {
  std::wstring commandLine = quoted(wide(program));
  for (const std::string& argument : arguments) commandLine += L" " + quoted(wide(argument));
  std::wstring environment = environmentWithTemporaryFolder(tmpdir);
  PROCESS_INFORMATION process{};
  Handle in{inheritableFile(scratch.file("in"), false)}, out{inheritableFile(scratch.file("out"), true)},
      err{inheritableFile(scratch.file("err"), true)};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.value;
  startup.hStdOutput = out.value;
  startup.hStdError = err.value;
  // Under wine a start now and then fails at once while many tests start and kill programs
  // side by side: a few tries, a moment apart, before the test fails for a fault of the runner.
  bool started = false;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(100);
    started = CreateProcessW(wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, environment.data(), wide(folder).c_str(),
                             &startup, &process);
    if (!started) error = GetLastError();
  }
  if (!started) throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) + ")");
  CloseHandle(process.hThread);
  return {reinterpret_cast<std::uintptr_t>(process.hProcess)};
}

void killProgram(const StartedProgram& started) {
  TerminateProcess(reinterpret_cast<HANDLE>(started.process), kKilledStatus);
}

RunResult waitForProgram(const StartedProgram& started, const TempDir& scratch) {
  const HANDLE process = reinterpret_cast<HANDLE>(started.process);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  RunResult result;
  // abort() ends a process with status 3 here, and a kill with the status the killer gives; every
  // other status reads as its low byte, as a POSIX shell reports exit(-1) as 255.
  if (code == 3) {
    result.signal = SIGABRT;
  } else if (code == kKilledStatus) {
    result.signal = kKillSignal;
  } else {
    result.exitCode = static_cast<int>(code & 0xFF);
  }
  result.out = withoutCarriageReturns(readText(scratch.file("out")));
  result.err = withoutCarriageReturns(readText(scratch.file("err")));
  return result;
}

// Windows has named pipes, but no FIFO that a path in a folder names.
bool makeFifo(const std::string&) { return false; }

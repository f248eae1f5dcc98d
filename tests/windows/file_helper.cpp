// A second Windows process for the end-to-end cases that only Windows has:
//   nelvo_file_helper hold PATH   holds PATH open with no sharing, as nelvo's
//                                 own open does, until its input ends
//   nelvo_file_helper times PATH  prints PATH's creation, last-access and
//                                 last-write times, in 100 ns units
//   nelvo_file_helper acp         prints the ANSI code page that nelvo's
//                                 manifest, which it shares, gives it
//   nelvo_file_helper ignoring-ctrl-c PROGRAM [ARGS...]
//                                 runs PROGRAM as a parent does that ignores
//                                 Ctrl-C and starts it in a process group of
//                                 its own, which leaves it ignoring Ctrl-C
//                                 too; ends with PROGRAM's exit status
// It reaches Win32 through nelvo's platform header, like nelvo itself.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_open.h"

namespace {

unsigned long long Ticks(const FILETIME& time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
         time.dwLowDateTime;
}

int Failed(const char* what, const char* path) {
  std::printf("%s failed with error %lu: %s\n", what, GetLastError(), path);
  return 1;
}

int Hold(const char* path) {
  const HANDLE file =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed("CreateFileA", path);
  std::printf("held\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  CloseHandle(file);
  return 0;
}

int Times(const char* path) {
  // Attributes only, shared with everyone: looking must not move the
  // last-access time it reports.
  const HANDLE file =
      CreateFileA(path, FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed("CreateFileA", path);
  FILETIME creation, access, write;
  const BOOL got = GetFileTime(file, &creation, &access, &write);
  CloseHandle(file);
  if (!got) return Failed("GetFileTime", path);
  std::printf("%llu %llu %llu\n", Ticks(creation), Ticks(access), Ticks(write));
  return 0;
}

int IgnoringCtrlC(int argc, char** argv) {
  // The arguments the tests give hold no double quote.
  std::string command;
  for (int i = 0; i < argc; ++i)
    command += std::string(i ? " \"" : "\"") + argv[i] + "\"";
  SetConsoleCtrlHandler(nullptr, TRUE);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                      &process))
    return Failed("CreateProcessA", argv[0]);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return int(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "acp") == 0) {
    std::printf("%u\n", GetACP());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "times") == 0) return Times(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "ignoring-ctrl-c") == 0)
    return IgnoringCtrlC(argc - 2, argv + 2);
  std::printf(
      "usage: nelvo_file_helper hold|times PATH, acp, or ignoring-ctrl-c "
      "PROGRAM [ARGS...]\n");
  return 2;
}

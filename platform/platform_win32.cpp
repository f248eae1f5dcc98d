// The Windows backend: the file services are KERNEL32's own, so this file
// only sets the process up, tells the run about interrupts, opens a file
// for a look that leaves its times alone, asks a file's length afresh and
// has a share take the writes made.
#include <atomic>
#include <cstdio>

#include "platform/file_io.h"
#include "platform/file_open.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/console_events.h"

const char PathSeparator = '\\';
const char PathCharacters[] = "\\/:";
const bool SlashStartsAnyOption = true;

#ifdef __MINGW32__
// nelvo splits its command line itself (WholeCommandLine); the runtime's
// own split, which some mingw-w64 builds make expand wildcards, is not
// read, and need not look for files.
extern "C" {
int _dowildcard = 0;
}
#endif

namespace {

std::atomic<bool> Interrupted(false);

// The handler runs on a thread of its own: it only notes the interrupt,
// and the run looks at the note between two files.
BOOL WINAPI NoteInterrupt(DWORD event) {
  const ConsoleEventAnswer answer = AnswerConsoleEvent(event);
  if (answer == ConsoleEventAnswer::PassOn) return FALSE;
  Interrupted = true;
  // Waiting lets the run finish the file in hand and end itself before the
  // system ends the process.
  if (answer == ConsoleEventAnswer::StopAndHold) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void PreparePlatform() {
  // A missing floppy or a crash must not stop an unattended run with a
  // dialog box that nobody sees.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
               SEM_NOOPENFILEERRORBOX);
  // A parent that ignores Ctrl-C, or starts nelvo in a process group of its
  // own, leaves nelvo ignoring it too, and only Ctrl-Break would stop a
  // run: Ctrl-C stops it between two files as well, so it is taken back.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(NoteInterrupt, TRUE);
}

// The C runtime's write to a file or pipe is a WriteFile, which
// leaves the system's own code.
DWORD LastLibraryError() {
  return GetLastError();
}

void KeepAccessTime(HANDLE file) {
  // All ones in the last-access time stops this handle's operations from
  // updating it. Best effort: a file system that keeps no access time
  // refuses, and there is nothing to keep.
  FILETIME unchanged = {0xFFFFFFFF, 0xFFFFFFFF};
  SetFileTime(file, nullptr, &unchanged, nullptr);
}

const char* WholeCommandLine() {
  return GetCommandLineA();
}

// Windows counts no thread's waits where a program may read them; nelvo.exe
// keeps to the threads its processors give (FileThreadsForWaits).
uint64_t WaitsOfThisThread() {
  return 0;
}

// The system's own call asks the file system every time.
BOOL GetFileSizeNow(HANDLE file, LARGE_INTEGER* size) {
  return GetFileSizeEx(file, size);
}

// Asked again on every volume: a share's client may keep an old length.
BOOL ReadEndIsCurrent(HANDLE) {
  return FALSE;
}

// A file on another machine's share may be written behind: the flush makes
// the server take the writes, or say now that it refuses them. Local
// volumes take each write at once.
BOOL ConfirmWrites(HANDLE file) {
  FILE_REMOTE_PROTOCOL_INFO remote;
  if (!GetFileInformationByHandleEx(file, FileRemoteProtocolInfo, &remote,
                                    sizeof remote))
    return TRUE;
  return FlushFileBuffers(file);
}

// The open, with no sharing, already holds the file against every other
// opener until the close.
BOOL HoldForRewrite(HANDLE) {
  return TRUE;
}

HANDLE OpenToInspect(LPCSTR path) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;
  // FILE_WRITE_ATTRIBUTES is what SetFileTime needs to keep the reads from
  // moving the last-access time; it lets no byte of the file be written.
  HANDLE file = CreateFileA(path, GENERIC_READ | FILE_WRITE_ATTRIBUTES, share,
                            nullptr, OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // An access list that grants reading alone, a read-only file under Wine,
    // a read-only share or medium: the file is read as any reader would
    // read it, and its last-access time may then move.
    if (code != ERROR_ACCESS_DENIED && code != ERROR_WRITE_PROTECT) return file;
    return CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, flags,
                       nullptr);
  }
  KeepAccessTime(file);
  return file;
}

bool InterruptRequested() {
  return Interrupted;
}

void EndAsInterrupted() {
  std::fflush(stdout);
  // The status a console program has when Ctrl-C ends it, as cmd.exe and
  // scripts expect it.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

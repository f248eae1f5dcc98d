// Preloaded into nelvo (or into Wine running nelvo.exe) by the end-to-end
// cases to swap a file's folder for a link at the one moment nelvo opens
// the file: after the listing named it, before the open reaches it.
//
// NELVO_SWAP_AT_OPEN=PATH and NELVO_SWAP_TO=TARGET: the first time the
// process looks up PATH to open it, PATH's folder is moved to FOLDER.moved
// and a symbolic link to TARGET put in its place; with NELVO_SWAP_FILE=1,
// PATH itself is moved to PATH.moved and the link put in its place.
// NELVO_GROW_AT_OPEN=PATH: PATH is made 4 GiB long (sparse) at that moment.
// NELVO_APPEND_AT_OPEN=PATH and NELVO_APPEND_TEXT=TEXT: TEXT is appended to
// PATH at that moment; with TEXT empty, PATH is cut to half its length.
// nelvo on Linux opens the file by its name relative to the folder it
// listed; Wine looks the whole Linux path up (under its prefix's
// dosdevices) before its server opens it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel_calls.h"

namespace {

bool Swapped = false;

bool EndsWith(const char* text, const char* end) {
  const size_t length = std::strlen(text), tail = std::strlen(end);
  return length >= tail && std::strcmp(text + length - tail, end) == 0;
}

void ChangeLength(const char* path, const char* text) {
  const int writer =
      KernelOpen(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CLOEXEC);
  struct statx st;
  if (!text || writer < 0 || !KernelLook(writer, STATX_SIZE, st)) std::abort();
  const size_t length = std::strlen(text);
  if (length == 0 ? ftruncate(writer, off_t(st.stx_size / 2)) != 0
                  : !KernelWrite(writer, text, length))
    std::abort();
  KernelClose(writer);
}

}  // namespace

// Also called by the library's openat (swap_folder.cpp), for nelvo's opens
// relative to a folder.
void SwapAtOpenIfDue(const char* path, bool relative);

// Whether path, looked up to be opened, is file.
bool IsFile(const char* file, const char* path, bool relative) {
  const char* name = file ? std::strrchr(file, '/') : nullptr;
  if (!name) return false;
  return relative ? std::strcmp(path, name + 1) == 0
                  : path[0] == '/' && EndsWith(path, file);
}

void SwapAtOpenIfDue(const char* path, bool relative) {
  static const char* grown = std::getenv("NELVO_GROW_AT_OPEN");
  static bool grew = false;
  if (!grew && IsFile(grown, path, relative)) {
    grew = true;
    if (truncate(grown, off_t(4) << 30) != 0) std::abort();
  }
  static const char* changed = std::getenv("NELVO_APPEND_AT_OPEN");
  static bool appended = false;
  if (!appended && IsFile(changed, path, relative)) {
    appended = true;
    ChangeLength(changed, std::getenv("NELVO_APPEND_TEXT"));
  }
  static const char* file = std::getenv("NELVO_SWAP_AT_OPEN");
  static const char* target = std::getenv("NELVO_SWAP_TO");
  if (Swapped || !target || !IsFile(file, path, relative)) return;
  const char* name = std::strrchr(file, '/');
  Swapped = true;
  const char* whole = std::getenv("NELVO_SWAP_FILE");
  const std::string entry =
      whole && *whole == '1' ? std::string(file) : std::string(file, name);
  const std::string moved = entry + ".moved";
  if (rename(entry.c_str(), moved.c_str()) != 0 ||
      symlink(target, entry.c_str()) != 0)
    std::abort();
}

namespace {

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int stat(const char* path, struct stat* st) {
  static auto real = Real<int (*)(const char*, struct stat*)>("stat");
  SwapAtOpenIfDue(path, false);
  return real(path, st);
}

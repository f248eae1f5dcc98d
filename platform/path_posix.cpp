// Paths on POSIX systems: the separators, the current folder, paths longer
// than the system takes whole, and how a path names an entry of a folder.
// Nothing that reads a folder or opens a file for its bytes lives here.
#include "platform/path_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "platform/last_error_posix.h"
#include "platform/paths.h"

const char PathSeparator = '/';
const char PathCharacters[] = "/";
const bool SlashStartsAnyOption = false;

PathAt::~PathAt() {
  if (Fd >= 0) close(Fd);
}

bool PathAt::Resolve(const char* path) try {
  NamePart = path;
  if (std::strlen(path) < PATH_MAX) return true;
  const char* last = std::strrchr(path, '/');
  if (!last) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (last == path) return Enter("/") && Done(last);
  const char* p = path;
  while (p < last) {
    const char* end = last;
    if (size_t(last - p) >= PATH_MAX) {
      end = p + PATH_MAX - 1;
      while (end > p && *end != '/') --end;
      if (end == p) {
        errno = ENAMETOOLONG;
        return false;
      }
    }
    if (!Enter(std::string(p, end))) return false;
    p = end + 1;
  }
  return Done(last);
} catch (const std::bad_alloc&) {
  errno = ENOMEM;
  return false;
}

bool PathAt::Enter(const std::string& stretch) {
  if (stretch.empty()) return true;  // the gap between two separators
  const int next =
      openat(Folder(), stretch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (next < 0) return false;
  if (Fd >= 0) close(Fd);
  Fd = next;
  return true;
}

bool PathAt::Done(const char* last) {
  NamePart = last + 1;
  return true;
}

const char* NameIn(const std::string& folder, const char* path) {
  // The folder's entries are it, "/" and a name: "/name" for "/".
  const size_t stem = folder == "/" ? 0 : folder.size();
  if (std::strncmp(path, folder.c_str(), stem) != 0 || path[stem] != '/')
    return nullptr;
  const char* name = path + stem + 1;
  return *name == '\0' || std::strchr(name, '/') ? nullptr : name;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) try {
  std::string cwd(256, '\0');
  while (getcwd(&cwd[0], cwd.size()) == nullptr) {
    if (errno != ERANGE) return Fail(errno);
    cwd.resize(cwd.size() * 2);
  }
  const size_t length = std::strlen(cwd.c_str());
  if (length + 1 > nBufferLength) return DWORD(length + 1);
  std::memcpy(lpBuffer, cwd.c_str(), length + 1);
  return DWORD(length);
} catch (const std::bad_alloc&) {
  return Fail(ENOMEM);
}

bool FullPath(const char* path, std::string& full) try {
  if (*path == '\0') return Fail(ENOENT);
  std::string from;
  if (path[0] != '/') {
    const DWORD size = GetCurrentDirectoryA(0, nullptr);
    if (size == 0) return false;
    from.assign(size, '\0');
    const DWORD length = GetCurrentDirectoryA(size, &from[0]);
    if (length == 0) return false;
    // A current folder renamed to a longer name between the two calls.
    if (length >= size) return Fail(ENOENT);
    from.resize(length);
  }
  from += '/';
  from += path;
  // ".." is left to the system: through a link it leads elsewhere than
  // the name before it would say.
  full.clear();
  for (size_t at = 0; at < from.size();) {
    size_t end = from.find('/', at);
    if (end == std::string::npos) end = from.size();
    const size_t length = end - at;
    if (length > 0 && !(length == 1 && from[at] == '.')) {
      full += '/';
      full.append(from, at, length);
    }
    at = end + 1;
  }
  if (full.empty()) full = "/";
  return true;
} catch (const std::bad_alloc&) {
  return Fail(ENOMEM);
}

// Paths on POSIX systems: a path of any length opened a stretch at a time,
// and how a path names an entry of a folder. Included by platform/ files
// only; nothing declared here reads a folder or a file.
#ifndef NELVO_PLATFORM_PATH_POSIX_H_
#define NELVO_PLATFORM_PATH_POSIX_H_

#include <fcntl.h>

#include <cstddef>
#include <string>

// A path of any length as a folder and a name in it. A path shorter than
// PATH_MAX is used as it stands; the system refuses a longer one whole, so
// its folders are opened a stretch shorter than PATH_MAX at a time and its
// last name is taken relative to the last of them.
class PathAt {
 public:
  PathAt() = default;
  ~PathAt();
  PathAt(const PathAt&) = delete;
  PathAt& operator=(const PathAt&) = delete;

  // False, with errno set, when a folder on the way cannot be opened, or
  // memory for its name cannot be had.
  bool Resolve(const char* path);

  int Folder() const { return Fd >= 0 ? Fd : AT_FDCWD; }
  const char* Name() const { return NamePart; }

 private:
  bool Enter(const std::string& stretch);
  bool Done(const char* last);

  int Fd = -1;
  const char* NamePart = nullptr;
};

// Whether `path` is `folder` + "/" + one name, and that name if so.
const char* NameIn(const std::string& folder, const char* path);

#endif  // NELVO_PLATFORM_PATH_POSIX_H_

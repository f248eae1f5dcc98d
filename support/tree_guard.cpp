// The paths of the folders the walk is in, and where a folder about to be
// read stands to them, for both backends. No folder is read or opened here:
// what a folder is, each backend tells the guard (tree_guard.h).
#include "support/tree_guard.h"

#include <cstddef>
#include <new>
#include <string>

bool FolderPaths::IsAbsolute(const std::string& path) const {
  if (Style == PathStyle::Posix) return !path.empty() && path[0] == '/';
  // A drive, which the walk names without its root's separator, or a share
  // or a device path, which begin with two separators. "\a" and "C:a" are
  // relative to the current drive and that drive's current folder.
  const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') ||
                                        (path[0] >= 'a' && path[0] <= 'z'));
  if (letter && path.size() >= 2 && path[1] == ':')
    return path.size() == 2 || path[2] == '\\';
  return path.compare(0, 2, "\\\\") == 0;
}

// How much of the folder of that length a path in it starts with before its
// next separator: all of it, but a root's closing one ("/", "C:\").
size_t FolderPaths::StemOf(size_t length) const {
  return length > 0 && DeepestPath[length - 1] == Separator() ? length - 1
                                                              : length;
}

// Whether `path` is the folder of that length, or in it.
bool FolderPaths::IsWithin(const std::string& path, size_t length) const {
  if (path.size() == length)
    return path.compare(0, length, DeepestPath, 0, length) == 0;
  const size_t stem = StemOf(length);
  return path.size() > stem + 1 && path[stem] == Separator() &&
         path.compare(0, stem, DeepestPath, 0, stem) == 0;
}

Standing FolderPaths::Find(const std::string& folder) {
  if (!IsAbsolute(folder)) return Standing::Unguarded;
  while (!Lengths.empty() && !IsWithin(folder, Lengths.back()))
    Lengths.pop_back();
  DeepestPath.resize(Lengths.empty() ? 0 : Lengths.back());
  if (Lengths.empty()) return Standing::Top;
  if (folder.size() == DeepestPath.size()) return Standing::Same;
  const size_t name = StemOf(DeepestPath.size()) + 1;
  return folder.find(Separator(), name) == std::string::npos ? Standing::Entry
                                                             : Standing::Beyond;
}

bool FolderPaths::Enter(const std::string& folder) try {
  Lengths.push_back(folder.size());
  try {
    // The folder is in the last of them, or they are none: its path begins
    // with every one of theirs.
    DeepestPath = folder;
  } catch (const std::bad_alloc&) {
    Lengths.pop_back();
    DeepestPath.resize(Lengths.empty() ? 0 : Lengths.back());
    return false;
  }
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

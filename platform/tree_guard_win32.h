// The Windows answers of the tree guard (support/tree_guard.h): where a folder
// or a file held open really is, every link on the way resolved, and whether
// that is where the walk's listings put it. Included by platform/ files
// only; what the listings and opens themselves do is in win32_files.cpp.
#ifndef NELVO_PLATFORM_TREE_GUARD_WIN32_H_
#define NELVO_PLATFORM_TREE_GUARD_WIN32_H_

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "platform/win32_types.h"

// Where an open file or folder is now: its volume and its path from the
// volume's root, every link on the way resolved.
struct Place {
  DWORD Volume;
  std::wstring Path;
};

// The last folder the guard took in, its place as the system gave it. The
// path and the place of every folder the walk is in begin those of the last
// one it took in (each lies in the place of the one above it, as checked
// when it was listed), so this one holds them all: a path and a place of its
// own for every one would cost a deep tree the depth times the length of
// the deepest path. A name the system gives in another form than the
// listing's stays in its own form, for the folders below to be found.
struct EnteredFolder {
  std::string Folder;
  Place Where;
};

// What the guard keeps of a folder the walk is in: the lengths of its path
// and of its place in those of the last folder it took in.
struct PlaceMark {
  size_t FolderLength;
  size_t PlaceLength;
};

// A folder the walk is in, as the opens of its files are checked against
// it. A copy shares what it holds, and stays that folder's whatever the walk
// lists after it.
class ListedFolder {
 public:
  ListedFolder() = default;  // none: it holds no file
  ListedFolder(std::shared_ptr<const EnteredFolder> entered, PlaceMark mark)
      : Entered(std::move(entered)), Mark(mark) {}

  // Whether `path` names an entry of this folder: its path, a separator and
  // a name.
  bool Holds(const std::string& path) const;

  // Where `path`, this folder or a path in it, should be found; false, with
  // the system's error, when the path is no text in the code page.
  bool Expected(const std::string& path, Place& expected) const;

 private:
  std::shared_ptr<const EnteredFolder> Entered;
  PlaceMark Mark = {0, 0};
};

// NO_ERROR when the folder may be listed, as support/tree_guard.h's Find and
// Admit say: ERROR_CANT_ACCESS_FILE for one that is not where the listing of
// the folder it is in put it (a folder on the way renamed, or swapped for a
// junction or a link), or is a link itself.
DWORD CheckFolder(const std::string& folder);

// The last of the folders the walk is in; none when there is none.
ListedFolder LastListedFolder();

// The file just opened as `path`, checked against `listed`: NO_ERROR when
// it is the entry that listing named, at its place, or when `path` is not
// one of that folder's entries.
DWORD CheckFileIn(const ListedFolder& listed, HANDLE file,
                  const std::string& path);

#endif  // NELVO_PLATFORM_TREE_GUARD_WIN32_H_

// The tree guard, one for both backends: the folders the walk is in, and
// whether a folder about to be read may be. Plain logic with no system call,
// so that its unit table runs in both builds; each backend answers only what
// it alone can, the identity of a folder it holds open
// (platform/tree_guard_posix.h, platform/tree_guard_win32.h). Included by
// the backends and the unit tests.
#ifndef NELVO_SUPPORT_TREE_GUARD_H_
#define NELVO_SUPPORT_TREE_GUARD_H_

#include <cstddef>
#include <new>
#include <string>
#include <vector>

// How the backend's paths are written: which character joins a folder and a
// name, and which paths name a folder whatever the current folder.
enum class PathStyle {
  Posix,    // "/", "/a/b"
  Windows,  // "C:", "C:\a", "\\server\share\a", "\\?\C:\a"
};

// Where a folder about to be read stands to the folders the walk is in.
enum class Standing {
  // A relative path: it names a folder through the current folder, which
  // may have changed since any other folder was named, so no folder the walk
  // is in can vouch for it, nor it for any other. The walk never names one;
  // it is read as named and not kept.
  Unguarded,
  // Outside all of them, or the first: read as named, through a link too,
  // and kept as the top of a new tree.
  Top,
  // The last of them, named again: it must still be that folder.
  Same,
  // A name in the last of them: it must be that entry, and not a link.
  Entry,
  // Deeper in the last of them than one name: the folders between were
  // never listed, so none can vouch for it. Refused.
  Beyond,
};

// Whether a folder standing so is opened as an entry of the last of the
// folders the walk is in, no link followed; else (Top, Unguarded) it is
// opened as named, through a link too.
inline bool OpensAsEntry(Standing standing) {
  return standing != Standing::Top && standing != Standing::Unguarded;
}

// The paths of the folders the walk is in, from the first it read down to
// the last. The walk reads a folder before any folder in it, so when a
// folder comes to be read, the one it was listed in is here. Each of them
// begins the path of the last one, so one path serves them all, with the
// length of each: a path of its own for every one would cost a deep tree
// the depth times the length of the deepest path.
class FolderPaths {
 public:
  explicit FolderPaths(PathStyle style) : Style(style) {}

  // Drops the folders that `folder` is not in (none for an Unguarded one)
  // and says where it stands to those left.
  Standing Find(const std::string& folder);

  // Keeps `folder`, which Find has just given as Top or Entry, as the last
  // of them; false, with them as they were, when memory for it could not
  // be had.
  bool Enter(const std::string& folder);

  size_t Depth() const { return Lengths.size(); }

 private:
  bool IsAbsolute(const std::string& path) const;
  bool IsWithin(const std::string& path, size_t length) const;
  size_t StemOf(size_t length) const;
  char Separator() const { return Style == PathStyle::Posix ? '/' : '\\'; }

  PathStyle Style;
  std::string DeepestPath;
  std::vector<size_t> Lengths;
};

// What a backend answers of a folder it holds open.
enum class Answer { Yes, No, Failed };

// The questions the guard asks of the folder a backend has just opened; a
// backend answers Failed when the look it needs fails, and keeps the
// system's code for it. `Identity` is what the backend keeps of a folder to
// know it again.
template <class Identity>
class FolderQuery {
 public:
  // Whether the folder open is `kept`, a folder the walk is in.
  virtual Answer IsKept(const Identity& kept) = 0;
  // Whether the folder open, named by one name in `kept`, is that entry of
  // it, wherever a link or a rename on the way might have led the open.
  virtual Answer IsEntryOf(const Identity& kept) = 0;
  // What to keep of the folder open, for the folders below it and for it
  // named again.
  virtual Answer Identify(Identity& identity) = 0;

 protected:
  ~FolderQuery() = default;
};

// The guard's word on a folder open.
enum class Verdict {
  Refused,   // not the folder that was listed: it is not to be read
  Failed,    // a look the backend needed failed: the query holds its code
  NoMemory,  // memory to keep it could not be had
  Admitted,  // to be read; the folders the walk is in are as they were
  Entered,   // to be read, and now the last of the folders the walk is in
};

// The folders the walk is in, each with what its backend keeps of it: a
// folder on the way may have been renamed or swapped for a link since it
// was listed, and a folder that is not the entry its parent listed is not
// read, so that the walk never leaves the tree it was started in.
//
// Each read of a folder asks Find first, opens the folder as it says (a
// Top or Unguarded one as named, links followed; every other as an entry,
// no link followed), then asks Admit with the folder open.
template <class Identity>
class TreeGuard {
 public:
  explicit TreeGuard(PathStyle style) : Paths(style) {}

  Standing Find(const std::string& folder) {
    const Standing standing = Paths.Find(folder);
    Kept.resize(Paths.Depth());
    return standing;
  }

  // `standing` is what Find has just given for `folder`.
  Verdict Admit(const std::string& folder, Standing standing,
                FolderQuery<Identity>& query) {
    switch (standing) {
      case Standing::Unguarded:
        return Verdict::Admitted;
      case Standing::Beyond:
        return Verdict::Refused;
      case Standing::Same:
        return VerdictOf(query.IsKept(Kept.back()), Verdict::Admitted);
      case Standing::Entry: {
        const Verdict entry =
            VerdictOf(query.IsEntryOf(Kept.back()), Verdict::Entered);
        if (entry != Verdict::Entered) return entry;
        break;
      }
      case Standing::Top:
        break;
    }
    Identity identity{};
    if (query.Identify(identity) != Answer::Yes) return Verdict::Failed;
    try {
      Kept.push_back(identity);
    } catch (const std::bad_alloc&) {
      return Verdict::NoMemory;
    }
    if (!Paths.Enter(folder)) {
      Kept.pop_back();
      return Verdict::NoMemory;
    }
    return Verdict::Entered;
  }

  size_t Depth() const { return Kept.size(); }
  // What was kept of the last of them; there is one.
  const Identity& Deepest() const { return Kept.back(); }

 private:
  static Verdict VerdictOf(Answer answer, Verdict yes) {
    return answer == Answer::Yes  ? yes
           : answer == Answer::No ? Verdict::Refused
                                  : Verdict::Failed;
  }

  FolderPaths Paths;
  std::vector<Identity> Kept;  // one for each of Paths' folders
};

#endif  // NELVO_SUPPORT_TREE_GUARD_H_

// A folder's entries read once on POSIX systems, and the last read kept for
// the listings after it. Included by platform/ files only; no listing, mask
// or tree guard is declared here.
#ifndef NELVO_PLATFORM_FOLDER_READ_POSIX_H_
#define NELVO_PLATFORM_FOLDER_READ_POSIX_H_

#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One read of a folder's entries, names and types as the system gave them,
// in its order. The directory stays open so that entries can be looked up
// relative to it, without walking the folder's path again for each one.
class FolderRead {
 public:
  // `seen` is the folder as it was when opened, before any entry was read.
  // It takes `dir`, the folder's open descriptor, and closes it.
  FolderRead(std::string folder, int dir, const struct stat& seen)
      : Folder(std::move(folder)), Dir(dir), Seen(seen) {}
  ~FolderRead();
  FolderRead(const FolderRead&) = delete;
  FolderRead& operator=(const FolderRead&) = delete;

  // 0 for a whole read; else the read's errno, the entries not all there,
  // or ENOMEM when memory for them could not be had.
  int ReadAll();

  // Whether the folder is still as it was read. Adding, removing or
  // renaming an entry moves the folder's modification and change times.
  bool Unchanged() const;

  // Whether the folder was changed so shortly before the read that a
  // further change could still carry the same time: a file system whose
  // clock ticks coarsely stamps every change within one tick alike. Such a
  // read is not kept, the way git re-reads a file as new as its index.
  bool RecentlyChanged() const;

  // Whether a folder found as `now` is as it was found as `then`: adding,
  // removing or renaming an entry moves its modification and change times.
  static bool SameState(const struct stat& then, const struct stat& now);

  // Whether a folder found as `seen` had changed so shortly before `when`
  // that a further change could still carry the same time.
  static bool ChangedShortlyBefore(const struct stat& seen, time_t when);

  // The name in this folder that `path` stands for, when it stands for one
  // of its entries; null otherwise. The entry is opened relative to Dir.
  const char* EntryOf(const char* path) const;

  // The device the folder is on.
  dev_t Device() const { return Seen.st_dev; }

  struct Entry {
    size_t NameAt;  // in Names
    size_t Length;
    unsigned char Type;  // d_type
  };

  // ReadAll for a folder open as `dir`, which stays open, into `entries`
  // and `names`: for a thread whose descriptors are its own to close.
  static int ReadEntries(int dir, std::vector<Entry>& entries,
                         std::string& names);

  const std::string Folder;
  const int Dir;
  std::vector<Entry> Entries;
  std::string Names;  // every entry's name and its terminating zero

 private:
  static bool SameTime(const timespec& a, const timespec& b);

  const struct stat Seen;
};

// The folder's entries: those of the last read when it was of this folder
// and the folder has not changed since, else a new read, which the tree
// guard must let through; null, with the last error set, when the folder
// cannot be read. The last read is kept in the platform's state.
std::shared_ptr<const FolderRead> ReadFolder(const std::string& folder);

// The last read, null before the first: whatever the walk lists after it, a
// copy held stays that folder's, its directory open.
const std::shared_ptr<const FolderRead>& LastFolderRead();

// The name in the folder last read that `path` stands for, when it stands
// for an entry of that folder; null otherwise.
const char* EntryOfLastRead(const char* path);

// The directory of the last read, which EntryOfLastRead's names are in.
int LastReadDirectory();

#endif  // NELVO_PLATFORM_FOLDER_READ_POSIX_H_

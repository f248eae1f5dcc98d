// Listing ahead on POSIX systems: one thread of its own reads the folders
// the walk has named as next, in the order support/read_ahead_order.h
// gives, and keeps their entries until the walk opens each (list_ahead.h).
// It opens nothing but folders, never follows a link at the end of a path,
// locks nothing and moves no time; what it read serves the walk only where
// the walk's own open finds the same folder unchanged (TakeListedAhead).
#include "platform/list_ahead_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/detached_thread_posix.h"
#include "platform/file_space_posix.h"
#include "platform/file_threads_posix.h"
#include "platform/list_ahead.h"
#include "platform/process.h"
#include "support/file_systems.h"
#include "support/read_ahead_order.h"

namespace {

// How far the reads may get ahead of the walk: enough folders that the
// walk seldom comes to one not yet read, few enough entries that the
// memory they hold stays small beside the walk's own.
const size_t FoldersAhead = 32;
const size_t BytesAhead = size_t(8) << 20;
// Folders named and not yet come to: a folder of many subfolders names only
// its first ones, the walk reading the rest itself.
const size_t NamedMost = 4096;
// The processors the process must have for the folders to be read ahead.
const unsigned ProcessorsWanted = 6;
// The thread's stack holds a buffer of folder entries.
const size_t ReaderStack = 128 * 1024;

// What a read ahead gives the walk: the folder as it was when read, and its
// entries.
struct Entries {
  struct stat Seen;
  std::vector<FolderRead::Entry> Entries;
  std::string Names;

  size_t Bytes() const {
    return Names.size() + Entries.size() * sizeof(FolderRead::Entry);
  }
};

using Order = ReadAheadOrder<Entries>;
using Folder = Order::Folder;

class ListAhead {
 public:
  void Start() {
    std::unique_lock<std::mutex> hold(Lock);
    // A walk before this one may have left its thread ending.
    Ended.wait(hold, [this] { return !Running; });
    // Beside the walk and the threads doing files, on fewer processors
    // the reads only take turns with theirs: on 2-4 processors the
    // benchmark's trees took 2-3 % longer with them, on 6 7-12 % less
    // time, on 8 13-24 %.
    On = ProcessorsAllowed() >= ProcessorsWanted;
    Stopped = false;
  }

  // The folders of `read`, which the walk has just read itself: it goes
  // into them once it is done with the folder's files, before anything
  // else waiting.
  void Folders(const FolderRead& read) try {
    // A server's folders are read where they are served, and may change
    // there without their times telling this system at once.
    if (!On.load() || WritesTakenLater(read.Dir, read.Device())) return;
    std::vector<Order::Named> added;
    Below(read.Folder, read.Entries, read.Names, added);
    if (added.empty()) return;
    std::lock_guard<std::mutex> hold(Lock);
    if (!On.load()) return;
    Ahead.Name(added);
    if (!Running && !Spawn()) {
      On = false;
      Ahead.Clear();
      return;
    }
    if (Idle && Ahead.HasRoom()) Wake.notify_one();
  } catch (const std::bad_alloc&) {
    // A hint fewer: the walk reads those folders itself.
  }

  bool Take(const std::string& path, const struct stat& seen,
            FolderRead& into) {
    Order::Named found;
    {
      std::lock_guard<std::mutex> hold(Lock);
      found = Ahead.Take(path);
      if (Idle && Ahead.WorthWaking()) Wake.notify_one();
      if (!found) return false;
    }
    if (!Same(found->Got.Seen, seen)) return false;
    into.Entries = std::move(found->Got.Entries);
    into.Names = std::move(found->Got.Names);
    return true;
  }

  void End() {
    std::unique_lock<std::mutex> hold(Lock);
    On = false;
    Stopped = true;
    Ahead.Clear();
    Wake.notify_all();
    Ended.wait(hold, [this] { return !Running; });
  }

 private:
  // The subfolders of the folder `path` whose entries these are, in the
  // order read, into `added`; throws std::bad_alloc.
  static void Below(const std::string& path,
                    const std::vector<FolderRead::Entry>& entries,
                    const std::string& names,
                    std::vector<Order::Named>& added) {
    for (const FolderRead::Entry& entry : entries) {
      if (added.size() == NamedMost) break;
      if (entry.Type != DT_DIR) continue;
      const char* name = names.data() + entry.NameAt;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      // A path too long for one call is left to the walk.
      if (path.size() + 1 + entry.Length >= PATH_MAX) continue;
      std::string below;
      below.reserve(path.size() + 1 + entry.Length);
      below = path;
      below += '/';
      below.append(name, entry.Length);
      added.push_back(std::make_shared<Folder>(std::move(below)));
    }
  }

  // The folder read, as the walk's open finds it, and unchanged since.
  static bool Same(const struct stat& read, const struct stat& now) {
    return read.st_dev == now.st_dev && read.st_ino == now.st_ino &&
           FolderRead::SameState(read, now);
  }

  bool Spawn() {
    Running = StartDetachedThread(Run, this, ReaderStack, "nelvo-list");
    return Running;
  }

  static void* Run(void* self) {
    static_cast<ListAhead*>(self)->Read();
    return nullptr;
  }

  void Read() {
    // Beside what TakeOwnFileTable gives, its descriptors count against
    // none of the walk's threads'.
    const bool own = TakeOwnFileTable();
    std::unique_lock<std::mutex> hold(Lock);
    while (own && !Stopped && !InterruptRequested()) {
      const Order::Named folder = Ahead.Next();
      if (!folder) {
        Idle = true;
        Wake.wait(hold);
        Idle = false;
        continue;
      }
      hold.unlock();
      std::vector<Order::Named> below;
      bool kept = ReadOne(folder->Path, folder->Got);
      if (kept) try {
          Below(folder->Path, folder->Got.Entries, folder->Got.Names, below);
        } catch (const std::bad_alloc&) {
          kept = false;
        }
      hold.lock();
      Ahead.Done(folder, kept, kept ? folder->Got.Bytes() : 0, below);
    }
    // Nothing more is read ahead for this walk.
    On = false;
    Running = false;
    Ended.notify_all();
  }

  // The folder's entries and what it was when read; false where the walk
  // had better read it itself.
  static bool ReadOne(const std::string& path, Entries& read) {
    // A folder changed less than a tick of a coarse clock before it is
    // looked at could change again and keep its times: such a read is not
    // kept, as the walk's own is not.
    const time_t before = time(nullptr);
    // Without O_NOATIME (another owner's folder) the read would move the
    // folder's last-access time before the walk comes to it, if ever.
    const int fd =
        OpenInOwnTable(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
                                         O_CLOEXEC | O_NOATIME);
    if (fd < 0) return false;
    struct stat seen;
    struct statfs volume;
    std::vector<FolderRead::Entry> entries;
    std::string names;
    // A folder below a mount point may be a server's.
    const bool kept =
        StatInOwnTable(fd, &seen) == 0 &&
        !FolderRead::ChangedShortlyBefore(seen, before) &&
        fstatfs(fd, &volume) == 0 &&
        !ServedElsewhere(static_cast<unsigned long>(volume.f_type)) &&
        FolderRead::ReadEntries(fd, entries, names) == 0;
    CloseInOwnTable(fd);
    if (!kept) return false;
    read.Seen = seen;
    read.Entries = std::move(entries);
    read.Names = std::move(names);
    return true;
  }

  std::mutex Lock;
  std::condition_variable Wake;   // the thread: a folder named, or the end
  std::condition_variable Ended;  // the walk: the thread is gone
  // The folders named and not yet come to.
  Order Ahead{{FoldersAhead, BytesAhead, NamedMost}};
  bool Idle = false;
  std::atomic<bool> On{false};
  bool Running = false;
  bool Stopped = false;
};

ListAhead& Engine() {
  static ListAhead* engine = new ListAhead;
  return *engine;
}

}  // namespace

void ListAheadStart() {
  Engine().Start();
}

void NameNextFolders(const FolderRead& read) {
  Engine().Folders(read);
}

void ListAheadEnd() {
  Engine().End();
}

bool TakeListedAhead(const std::string& folder, const struct stat& seen,
                     FolderRead& into) {
  return Engine().Take(folder, seen, into);
}

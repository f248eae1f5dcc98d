// Listing ahead on POSIX systems: one thread of its own reads the folders
// the walk has named as next, nearest to it first, and keeps their entries
// until the walk opens each (list_ahead.h). It opens nothing but folders,
// never follows a link at the end of a path, locks nothing and moves no
// time; what it read serves the walk only where the walk's own open finds
// the same folder unchanged (TakeListedAhead).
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
#include <deque>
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

namespace {

// How far the reads may get ahead of the walk: enough folders that the
// walk seldom comes to one not yet read, few enough entries that the
// memory they hold stays small beside the walk's own.
const int FoldersAhead = 32;
const size_t BytesAhead = size_t(8) << 20;
// Folders named and not yet come to: a folder of many subfolders names only
// its first ones, the walk reading the rest itself.
const size_t NamedMost = 4096;
// The processors the process must have for the folders to be read ahead.
const unsigned ProcessorsWanted = 6;
// The thread's stack holds a buffer of folder entries.
const size_t ReaderStack = 128 * 1024;

struct Folder {
  enum class State { Wanted, Reading, Read, Gone };
  std::string Path;
  State Is = State::Wanted;
  struct stat Seen;
  std::vector<FolderRead::Entry> Entries;
  std::string Names;
  // Taken or passed over by the walk: a read still going on is let go.
  bool Dropped = false;

  size_t Bytes() const {
    return Names.size() + Entries.size() * sizeof(FolderRead::Entry);
  }
};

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
    std::vector<std::shared_ptr<Folder>> added;
    Below(read.Folder, read.Entries, read.Names, added);
    if (added.empty()) return;
    std::lock_guard<std::mutex> hold(Lock);
    if (!On.load()) return;
    Insert(0, added);
    if (!Running && !Spawn()) {
      On = false;
      Waiting.clear();
      return;
    }
    if (Idle && HasRoom()) Wake.notify_one();
  } catch (const std::bad_alloc&) {
    // A hint fewer: the walk reads those folders itself.
  }

  bool Take(const std::string& path, const struct stat& seen,
            FolderRead& into) {
    std::shared_ptr<Folder> found;
    {
      std::lock_guard<std::mutex> hold(Lock);
      size_t at = 0;
      while (at < Waiting.size() && Waiting[at]->Path != path) ++at;
      if (at == Waiting.size()) return false;
      // The walk has passed every folder nearer to it than this one.
      found = Waiting[at];
      // Once read, the thread no longer touches it; one still being read
      // is not waited for.
      const bool read = found->Is == Folder::State::Read;
      for (size_t i = 0; i <= at; ++i) LetGo(*Waiting[i]);
      Waiting.erase(Waiting.begin(), Waiting.begin() + long(at) + 1);
      // Woken once half the reads kept are taken, not for each: each
      // wake-up is a system call on the walk's thread.
      if (Idle && Kept <= FoldersAhead / 2 && Held < BytesAhead / 2)
        Wake.notify_one();
      if (!read) return false;
    }
    if (!Same(found->Seen, seen)) return false;
    into.Entries = std::move(found->Entries);
    into.Names = std::move(found->Names);
    return true;
  }

  void End() {
    std::unique_lock<std::mutex> hold(Lock);
    On = false;
    Stopped = true;
    for (const std::shared_ptr<Folder>& folder : Waiting) LetGo(*folder);
    Waiting.clear();
    Wake.notify_all();
    Ended.wait(hold, [this] { return !Running; });
  }

 private:
  // The subfolders of the folder `path` whose entries these are, in the
  // order read, into `added`; throws std::bad_alloc.
  static void Below(const std::string& path,
                    const std::vector<FolderRead::Entry>& entries,
                    const std::string& names,
                    std::vector<std::shared_ptr<Folder>>& added) {
    for (const FolderRead::Entry& entry : entries) {
      if (added.size() == NamedMost) break;
      if (entry.Type != DT_DIR) continue;
      const char* name = names.data() + entry.NameAt;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      // A path too long for one call is left to the walk.
      if (path.size() + 1 + entry.Length >= PATH_MAX) continue;
      std::shared_ptr<Folder> next = std::make_shared<Folder>();
      next->Path.reserve(path.size() + 1 + entry.Length);
      next->Path = path;
      next->Path += '/';
      next->Path.append(name, entry.Length);
      added.push_back(std::move(next));
    }
  }

  // `added` into the folders waiting at `at`; the farthest from the walk
  // are let go beyond the most that may wait.
  void Insert(size_t at, std::vector<std::shared_ptr<Folder>>& added) {
    Waiting.insert(Waiting.begin() + long(at), added.begin(), added.end());
    while (Waiting.size() > NamedMost) {
      LetGo(*Waiting.back());
      Waiting.pop_back();
    }
  }

  // The entries of a folder read ahead, once taken or passed over.
  void LetGo(Folder& folder) {
    if (folder.Is == Folder::State::Read) {
      Held -= folder.Bytes();
      --Kept;
    }
    folder.Dropped = true;
  }

  bool HasRoom() const { return Kept < FoldersAhead && Held < BytesAhead; }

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

  // The next folder to read: the nearest not yet read, while the reads
  // kept are few enough.
  std::shared_ptr<Folder> Next() {
    if (!HasRoom()) return nullptr;
    for (const std::shared_ptr<Folder>& folder : Waiting)
      if (folder->Is == Folder::State::Wanted) return folder;
    return nullptr;
  }

  void Read() {
    // Beside what TakeOwnFileTable gives, its descriptors count against
    // none of the walk's threads'.
    const bool own = TakeOwnFileTable();
    std::unique_lock<std::mutex> hold(Lock);
    while (own && !Stopped && !InterruptRequested()) {
      std::shared_ptr<Folder> folder = Next();
      if (!folder) {
        Idle = true;
        Wake.wait(hold);
        Idle = false;
        continue;
      }
      folder->Is = Folder::State::Reading;
      hold.unlock();
      // What the walk will come to below it, before the folder's next
      // sibling: the thread goes deeper ahead of the walk on its own.
      std::vector<std::shared_ptr<Folder>> below;
      bool kept = ReadOne(*folder);
      if (kept) try {
          Below(folder->Path, folder->Entries, folder->Names, below);
        } catch (const std::bad_alloc&) {
          kept = false;
        }
      hold.lock();
      if (!kept || folder->Dropped) {
        folder->Is = Folder::State::Gone;
        continue;
      }
      folder->Is = Folder::State::Read;
      ++Kept;
      Held += folder->Bytes();
      // Still waiting, as it was not let go.
      size_t at = 0;
      while (at < Waiting.size() && Waiting[at] != folder) ++at;
      if (!below.empty() && at < Waiting.size()) try {
          Insert(at + 1, below);
        } catch (const std::bad_alloc&) {
          // Fewer read ahead: the walk reads those folders itself.
        }
    }
    // Nothing more is read ahead for this walk.
    On = false;
    Running = false;
    Ended.notify_all();
  }

  // The folder's entries and what it was when read; false where the walk
  // had better read it itself.
  static bool ReadOne(Folder& folder) {
    // A folder changed less than a tick of a coarse clock before it is
    // looked at could change again and keep its times: such a read is not
    // kept, as the walk's own is not.
    const time_t before = time(nullptr);
    // Without O_NOATIME (another owner's folder) the read would move the
    // folder's last-access time before the walk comes to it, if ever.
    const int fd = OpenInOwnTable(
        folder.Path.c_str(),
        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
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
    folder.Seen = seen;
    folder.Entries = std::move(entries);
    folder.Names = std::move(names);
    return true;
  }

  std::mutex Lock;
  std::condition_variable Wake;   // the thread: a folder named, or the end
  std::condition_variable Ended;  // the walk: the thread is gone
  // The folders named and not yet come to, nearest to the walk first.
  std::deque<std::shared_ptr<Folder>> Waiting;
  int Kept = 0;     // the reads kept
  size_t Held = 0;  // their bytes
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

// A run's files on several threads, on POSIX systems: how many threads, the
// listed folder each opens through, and the files the run's threads hold,
// so that two names of one file are met one after another. Nothing is read
// or written here.
#include "platform/file_threads_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/file_identity_posix.h"
#include "platform/state_posix.h"
#include "support/thread_count.h"

namespace {

using Identity = FileIdentity;

Opener& This() {
  return CallState.Opens;
}

// The files the run's threads hold locked, and how many threads are
// between their lock and its note here: a thread refused a lock waits for
// them, as its file may be one of theirs. Kept in shards by inode, so that
// the threads' notes seldom meet.
class FilesInHand {
 public:
  void Locking() { ++Unnoted; }

  // The lock just asked for is taken (st the file) or refused.
  bool Locked(const struct stat* st) {
    bool noted = true;
    if (st) noted = ShardOf(st->st_ino).Add({st->st_dev, st->st_ino});
    --Unnoted;
    if (Refused.load() > 0) {
      std::lock_guard<std::mutex> hold(RefusedLock);
      Moved.notify_all();
    }
    return noted;
  }

  void Release(Identity file) { ShardOf(file.Inode).Remove(file); }

  // Whether a thread of the run holds file, once every thread between its
  // lock and its note has noted it.
  bool HeldByAThread(Identity file) {
    {
      ++Refused;
      std::unique_lock<std::mutex> hold(RefusedLock);
      // A thread between its lock and its note is seldom there long; the
      // wait is timed, as the note's wake-up may come before the wait.
      while (Unnoted.load() > 0)
        Moved.wait_for(hold, std::chrono::milliseconds(1));
      --Refused;
    }
    return ShardOf(file.Inode).Holds(file);
  }

  // Waits until no thread of the run holds file.
  void WaitWhileHeld(Identity file) { ShardOf(file.Inode).WaitWhileHeld(file); }

 private:
  class Shard {
   public:
    bool Add(Identity file) try {
      std::lock_guard<std::mutex> hold(Lock);
      Held.push_back(file);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
    void Remove(Identity file) {
      std::lock_guard<std::mutex> hold(Lock);
      auto at = std::find(Held.begin(), Held.end(), file);
      if (at != Held.end()) Held.erase(at);
      if (Waiting > 0) Moved.notify_all();
    }
    bool Holds(Identity file) {
      std::lock_guard<std::mutex> hold(Lock);
      return std::find(Held.begin(), Held.end(), file) != Held.end();
    }
    void WaitWhileHeld(Identity file) {
      std::unique_lock<std::mutex> hold(Lock);
      ++Waiting;
      Moved.wait(hold, [&] {
        return std::find(Held.begin(), Held.end(), file) == Held.end();
      });
      --Waiting;
    }

   private:
    std::mutex Lock;
    std::condition_variable Moved;
    std::vector<Identity> Held;
    int Waiting = 0;
  };

  Shard& ShardOf(ino_t inode) { return Shards[size_t(inode) % ShardCount]; }

  static const size_t ShardCount = 64;
  Shard Shards[ShardCount];
  std::atomic<int> Unnoted{0};
  std::atomic<int> Refused{0};
  std::mutex RefusedLock;
  std::condition_variable Moved;
};

// Never destroyed: a thread may still let a file go as the process ends.
FilesInHand& InHand() {
  static FilesInHand* files = new FilesInHand;
  return *files;
}

int LockNow(int fd) {
  return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

int Look(int fd, struct stat& st) {
  return fstat(fd, &st) == 0 ? 0 : errno;
}

// The lock, waiting for the run's own threads but for no other program: a
// file a thread of the run holds gives HeldByAThread, with the file noted
// for WaitWhileHeldByAThread. A refusal with no thread of the run holding the
// file may still be one that a thread has let go of since: the lock is asked
// again a few times.
int LockAmongThreads(int fd, struct stat& st) {
  for (int retries = 0;; ++retries) {
    InHand().Locking();
    int code = LockNow(fd);
    if (code == 0) code = Look(fd, st);
    if (code == 0) {
      if (InHand().Locked(&st)) return 0;
      flock(fd, LOCK_UN);
      return ENOMEM;
    }
    InHand().Locked(nullptr);
    if (code != EWOULDBLOCK) return code;
    struct stat refused;
    if (Look(fd, refused) != 0) return code;
    const Identity file{refused.st_dev, refused.st_ino};
    if (InHand().HeldByAThread(file)) {
      This().HeldElsewhere = file;
      return HeldByAThread;
    }
    if (retries >= 4) return code;
  }
}

}  // namespace

namespace {

ThreadRoom RoomForThreads() {
  struct rlimit limit;
  const bool limited =
      getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  return {ProcessorsAllowed(), limited ? uint64_t(limit.rlim_cur) : 0,
          FilesInHandMost()};
}

}  // namespace

int FileThreadsWanted() {
  return ThreadsForProcessors(RoomForThreads());
}

int FileThreadsForWaits() {
  return ThreadsForWaits(RoomForThreads());
}

int FilesInHandMost() {
  // What a walk on one thread may open at once, standard descriptors,
  // folder reads and a long path's stretches among them, with room to spare.
  const rlim_t walkOwn = 64;
  const int most = 256;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return most;
  if (limit.rlim_cur <= walkOwn) return 0;
  return int(std::min<rlim_t>((limit.rlim_cur - walkOwn) / 2, most));
}

std::shared_ptr<const ListedFolder> HoldListedFolder() try {
  std::shared_ptr<const FolderRead> read = LastFolderRead();
  if (!read) return nullptr;
  return std::make_shared<const ListedFolder>(ListedFolder{std::move(read)});
} catch (const std::bad_alloc&) {
  return nullptr;
}

void OpenThrough(std::shared_ptr<const ListedFolder> folder) {
  This().Folder = std::move(folder);
}

const FolderRead* FolderForOpens() {
  return This().Folder ? This().Folder->Read.get() : nullptr;
}

bool EntryAt(const char* path, PathAt& at, int& folder, const char*& name) {
  name = nullptr;
  if (const FolderRead* held = FolderForOpens()) {
    if ((name = held->EntryOf(path))) folder = held->Dir;
  } else if ((name = EntryOfLastRead(path))) {
    folder = LastReadDirectory();
  }
  if (name) return true;
  if (!at.Resolve(path)) return false;
  folder = at.Folder();
  name = at.Name();
  return true;
}

int LockAndLook(int fd, struct stat& st, bool* inHand) {
  *inHand = false;
  if (!This().Folder) {
    const int code = LockNow(fd);
    return code != 0 ? code : Look(fd, st);
  }
  const int code = LockAmongThreads(fd, st);
  if (code != 0) return code;
  *inHand = true;
  return 0;
}

void WaitWhileHeldByAThread() {
  const Identity file = This().HeldElsewhere;
  This().HeldElsewhere = Identity{0, 0};
  if (!(file == Identity{0, 0})) InHand().WaitWhileHeld(file);
}

bool WaitedForAThread(int folder, const char* name, int tries) {
  struct stat st;
  if (!This().Folder || fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  const Identity file{st.st_dev, st.st_ino};
  // A thread may have let the file go since the refusal: the open is tried
  // again a few times all the same.
  if (!InHand().HeldByAThread(file)) return tries < 4;
  InHand().WaitWhileHeld(file);
  return true;
}

void LetGo(dev_t device, ino_t inode) {
  InHand().Release({device, inode});
}

// The read-ahead's fetcher threads on Linux and the walk's hand-over of its
// hints to them (read_ahead_fetchers_posix.h). A fetcher opens nothing but
// folders and regular files, and only to have the system fetch them: it
// locks nothing, reads nothing itself, writes nothing and moves no time.
#include "platform/read_ahead_fetchers_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/detached_thread_posix.h"
#include "platform/file_identity_posix.h"
#include "platform/file_space_posix.h"
#include "platform/process.h"
#include "platform/read_ahead_cache_probe_posix.h"
#include "platform/read_ahead_queue_posix.h"
#include "support/mask_match.h"

namespace {

// A fetch from a file system served elsewhere is a read the server sees,
// and moves the file's last-access time before the walk, with -t, has
// saved it; the walk's own read comes soon enough.
bool ServedElsewhere(int fd) {
  struct statfs st;
  return fstatfs(fd, &st) != 0 ||
         ServedElsewhere(static_cast<unsigned long>(st.f_type));
}

// One thread waits for the disk at a time; the disk does its best with
// many requests at once, and cold trees are what read-ahead is for.
const int Fetchers = 16;
// The threads that do files, as many as the environment may ask for, each
// keeping its own file off.
const unsigned KeepersMost = 64;
// Each fetcher's stack holds a path and a buffer of folder entries.
const size_t FetcherStack = 128 * 1024;
// Past this much of one file the system's own read-ahead follows the walk's
// read.
const off_t LargestFetch = 4 << 20;

const int FileFlags =
    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOATIME;

using Identity = FileIdentity;

class ReadAhead {
 public:
  void Start(char* const* masks, int32_t count) {
    std::lock_guard<std::mutex> hold(Lock);
    if (Started) return;
    Started = true;
    for (int32_t i = 0; i < count; ++i) Masks.emplace_back(masks[i]);
    Hints.Start();
    // The walk's thread starts one fetcher; the fetchers start the others
    // as the hints come faster than they can follow them, so that a small
    // or warm tree costs no more threads than it needs.
    Running = 1;
    if (!Spawn()) Running = 0;
  }

  void Files(const char* folder, char* const* names, int32_t count) {
    const size_t folderLength = std::strlen(folder);
    if (!HintQueue::Fits(folderLength)) return;
    std::unique_lock<std::mutex> hold(Lock);
    if (!Started || Stopped) return;
    const size_t key = HintQueue::KeyOf(folder);
    if (Hints.Arrived(folder, key)) {
      const bool wake = WaitingForRoom > 0 && Hints.HasRoom();
      hold.unlock();
      if (wake) Room.notify_all();
      return;
    }
    if (!Probe.Following()) return;
    Hints.Entered(folder, folderLength, key, names, count);
    hold.unlock();
    Moved.notify_one();
  }

  void Folders(const char* folder, char* const* names, int32_t count) {
    const size_t folderLength = std::strlen(folder);
    if (!HintQueue::Fits(folderLength) || !Probe.Following()) return;
    std::unique_lock<std::mutex> hold(Lock);
    if (!Started || Stopped) return;
    Hints.FoldersAhead(folder, folderLength, names, count);
    hold.unlock();
    Moved.notify_one();
  }

  void End() {
    {
      std::lock_guard<std::mutex> hold(Lock);
      Stopped = true;
      Hints.Clear();
    }
    Moved.notify_all();
    Room.notify_all();
  }

  void KeepOff(Identity file) {
    // Each thread that does files keeps its own file off.
    static std::atomic<unsigned> threads{0};
    thread_local const unsigned mine = threads++ % KeepersMost;
    std::unique_lock<std::mutex> hold(Lock);
    if (!Started) return;
    KeptOff[mine] = file;
    ++WaitingForLetGo;
    LetGo.wait(hold, [this, file] {
      for (const Identity& held : Holding)
        if (held == file) return false;
      return true;
    });
    --WaitingForLetGo;
  }

 private:
  bool Stopping() const { return Stopped || InterruptRequested(); }

  // Fewer fetchers, or none, only mean less read ahead.
  bool Spawn() {
    return StartDetachedThread(Run, this, FetcherStack, "nelvo-ahead");
  }

  static void* Run(void* self) {
    static_cast<ReadAhead*>(self)->Fetch();
    return nullptr;
  }

  void Fetch() {
    if (!TakeOwnFileTable()) return;
    char path[PATH_MAX];
    for (;;) {
      bool folder;
      size_t place = 0;
      bool spawn = false;
      {
        std::unique_lock<std::mutex> hold(Lock);
        ++Idle;
        Moved.wait(hold, [this] { return Stopping() || !Hints.Empty(); });
        --Idle;
        if (Stopping()) return;
        // The walk wakes one fetcher per hint; what is left for others,
        // this one passes on, so that the walk's thread is not the one
        // that pays for waking them, or for starting them.
        // A warm tree is left to one fetcher at a time.
        if (Hints.Size() > 1 && !Probe.Warm()) {
          if (Idle > 0)
            Moved.notify_one();
          else if (Running < Fetchers)
            spawn = true;
        }
        if (spawn) ++Running;
        folder = Hints.TakeNext(path, place);
      }
      if (spawn && !Spawn()) {
        std::lock_guard<std::mutex> hold(Lock);
        --Running;
      }
      if (folder)
        FetchFolder(path, place);
      else
        FetchFile(AT_FDCWD, path, 0, 0, 0);
    }
  }

  // The folder's entries, and the files among them the walk will choose.
  void FetchFolder(const char* path, size_t place) {
    const size_t key = HintQueue::KeyOf(path);
    // Reading a folder moves its last-access time unless the open says not
    // to, which the system allows only to its owner and root.
    const int dir =
        OpenInOwnTable(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK |
                                 O_CLOEXEC | O_NOATIME);
    if (dir < 0) {
      std::lock_guard<std::mutex> hold(Lock);
      Hints.LetGo(path);
      return;
    }
    alignas(8) char entries[8192];
    for (;;) {
      const ssize_t got = getdents64(dir, entries, sizeof entries);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
        at += entry->d_reclen;
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        // The walk collects a file once for every mask it matches.
        int times = 0;
        for (const std::string& mask : Masks)
          times += MatchesMask(mask.c_str(), entry->d_name);
        if (times > 0 && !FetchFile(dir, entry->d_name, times, place, key))
          break;
      }
      std::lock_guard<std::mutex> hold(Lock);
      if (Stopping()) break;
    }
    CloseInOwnTable(dir);
  }

  // Has the system fetch the file's first bytes; `times` is how many of the
  // walk's files it stands for, 0 for one the walk is already at, in the
  // folder taken up at `place` (of KeyOf `key`). False once the run stops.
  bool FetchFile(int dir, const char* name, int times, size_t place,
                 size_t key) {
    if (times > 0) {
      std::unique_lock<std::mutex> hold(Lock);
      ++WaitingForRoom;
      Room.wait(hold, [this] { return Stopping() || Hints.HasRoom(); });
      --WaitingForRoom;
      if (Stopping()) return false;
    }
    struct stat st;
    // Only what is known to be a regular file is opened: the same flags as
    // the walk's own open and the same check after it keep a link, FIFO,
    // socket or device swapped in since from being followed, held or used.
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      return true;
    // Noted before the open, so that the walk, finding the file open
    // elsewhere when it comes to hold it alone, can wait for the fetcher
    // that has it; the file it then keeps them off is left alone. The walk's
    // lease, once held, refuses a fetcher's open (O_NONBLOCK) at once.
    const Identity file{st.st_dev, st.st_ino};
    Identity* held = nullptr;
    {
      std::lock_guard<std::mutex> hold(Lock);
      for (const Identity& kept : KeptOff)
        if (file == kept) return true;
      for (Identity& slot : Holding) {
        if (slot == Identity{}) {
          held = &slot;
          break;
        }
      }
      if (!held) return true;
      *held = file;
    }
    int fd = OpenInOwnTableAt(dir, name, FileFlags);
    // Without O_NOATIME the open and the fetch still move no time: only a
    // read does, and there is none here.
    if (fd < 0 && errno == EPERM)
      fd = OpenInOwnTableAt(dir, name, FileFlags & ~O_NOATIME);
    off_t length = 0;
    bool cached = false;
    if (fd >= 0) {
      if (StatInOwnTable(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        length = st.st_size < LargestFetch ? st.st_size : LargestFetch;
        cached = Cached(fd, length);
        if (length > 0 && !cached && !ServedElsewhere(fd))
          readahead(fd, 0, size_t(length));
      }
      CloseInOwnTable(fd);
    }
    std::lock_guard<std::mutex> hold(Lock);
    *held = Identity{};
    if (WaitingForLetGo > 0) LetGo.notify_all();
    if (fd < 0) return true;
    if (times > 0) Hints.Fetched(place, key, times, length);
    if (Probe.Found(cached)) Hints.Clear();
    return true;
  }

  std::mutex Lock;
  std::condition_variable Moved;  // a hint is waiting
  std::condition_variable Room;   // the walk has caught up
  std::condition_variable LetGo;  // a fetcher has closed a file
  int WaitingForLetGo = 0;
  // The files fetchers hold open, one place for each fetcher (an empty
  // identity is a free place), and the one the walk has kept them off.
  Identity Holding[Fetchers] = {};
  Identity KeptOff[KeepersMost] = {};
  int WaitingForRoom = 0;
  int Running = 0;  // fetchers started
  int Idle = 0;     // fetchers waiting for a hint
  bool Started = false;
  bool Stopped = false;
  std::vector<std::string> Masks;  // written once, before any fetcher runs
  HintQueue Hints;
  CacheProbe Probe;
};

ReadAhead& Engine() {
  static ReadAhead* engine = new ReadAhead;
  return *engine;
}

}  // namespace

void StartFetchers(char* const* masks, int32_t count) {
  Engine().Start(masks, count);
}

void HintFiles(const char* folder, char* const* names, int32_t count) {
  Engine().Files(folder, names, count);
}

void HintFolders(const char* folder, char* const* names, int32_t count) {
  Engine().Folders(folder, names, count);
}

void StopFetchers() {
  Engine().End();
}

void WaitForFetchersOff(dev_t device, ino_t inode) {
  Engine().KeepOff(Identity{device, inode});
}

// Read-ahead for Linux: threads of its own that have the kernel fetch the
// files and folders the walk will come to next. Only what no user can see
// belongs here: no lock, no write, no output, no time moved, nothing opened
// but folders and regular files, and the hints' memory taken on the walk's
// thread alone. Every effect of a run stays on the walk's thread, in
// platform_posix.
#include "platform/read_ahead_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_space_posix.h"
#include "platform/process.h"
#include "platform/read_ahead.h"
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
// Each fetcher's stack holds a path and a buffer of folder entries.
const size_t FetcherStack = 128 * 1024;
// How far the fetchers may get ahead of the walk: the cache they fill is
// the system's, and what they fetch too early may be gone again by the time
// the walk comes to it.
const long long FilesAhead = 2048;
const long long BytesAhead = 64LL << 20;
// Past this much of one file the system's own read-ahead follows the walk's
// read.
const off_t LargestFetch = 4 << 20;
// Hints waiting for a fetcher; beyond this, the ones farthest from the walk
// are let go.
const size_t WaitingMost = 1024;
// Folders taken up ahead of the walk, remembered until the walk comes to
// them.
const size_t TakenMost = 512;

// After this many files in a row found already in the cache, the tree is
// taken to be there as a whole, and only one hint in SampleEvery is followed
// up, to see whether that still holds: waking a fetcher costs the walk's
// thread more than a warm file costs it to read.
const int CachedInARow = 64;
const unsigned SampleEvery = 16;

#ifndef __NR_cachestat
#define __NR_cachestat 451
#endif

// Whether the first `length` bytes of the file are in the cache already;
// false when the system cannot say (cachestat came with Linux 6.5). Unlike
// a read, it moves no time.
bool Cached(int fd, off_t length) {
  struct {
    uint64_t Offset;
    uint64_t Length;
  } range = {0, static_cast<uint64_t>(length)};
  struct {
    uint64_t Cached;
    uint64_t Dirty;
    uint64_t Writeback;
    uint64_t Evicted;
    uint64_t RecentlyEvicted;
  } pages;
  static const long pageSize = sysconf(_SC_PAGESIZE);
  if (syscall(__NR_cachestat, fd, &range, &pages, 0) != 0 || pageSize <= 0)
    return false;
  return pages.Cached >= uint64_t((length + pageSize - 1) / pageSize);
}

const int FileFlags =
    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOATIME;

size_t KeyOf(const char* path) {
  return std::hash<std::string_view>()(std::string_view(path));
}

// A file as the system knows it, whatever path it was reached by.
struct Identity {
  dev_t Device;
  ino_t Inode;
  bool operator==(const Identity& other) const {
    return Device == other.Device && Inode == other.Inode;
  }
};

// A folder or file the walk will come to; Key tells one folder from another
// faster than its path.
struct Hint {
  std::string Path;
  size_t Key;
  bool Folder;
};

// Kept for the whole process and never destroyed: a fetcher may still be in
// a system call when the process ends, and must not outlive what it uses.
class ReadAhead {
 public:
  void Start(char* const* masks, int32_t count) {
    std::lock_guard<std::mutex> hold(Lock);
    if (Started) return;
    Started = true;
    for (int32_t i = 0; i < count; ++i) Masks.emplace_back(masks[i]);
    // Made here, so that a fetcher only ever moves a hint into it: the
    // hints' memory is taken on the walk's thread alone.
    Taken.resize(TakenMost);
    // The walk's thread starts one fetcher; the fetchers start the others
    // as the hints come faster than they can follow them, so that a small
    // or warm tree costs no more threads than it needs.
    Running = 1;
    if (!Spawn()) Running = 0;
  }

  void Files(const char* folder, char* const* names, const int32_t* sizes,
             int32_t count) {
    const size_t folderLength = std::strlen(folder);
    if (!Fits(folderLength)) return;
    std::unique_lock<std::mutex> hold(Lock);
    if (!Started || Stopped) return;
    long long bytes = 0;
    for (int32_t i = 0; i < count; ++i)
      bytes += static_cast<long long>(static_cast<uint32_t>(sizes[i]));
    const size_t key = KeyOf(folder);
    for (Hint& taken : Taken) {
      if (taken.Key != key || taken.Path != folder) continue;
      // A fetcher has taken the folder up and fetches these files itself;
      // the walk has now come to them.
      taken.Path.clear();
      taken.Key = 0;
      LeadFiles -= count;
      LeadBytes -= bytes;
      const bool wake = WaitingForRoom > 0 && HasRoom();
      hold.unlock();
      if (wake) Room.notify_all();
      return;
    }
    if (!Following()) return;
    for (auto w = Waiting.begin(); w != Waiting.end(); ++w) {
      if (w->Folder && w->Key == key && w->Path == folder) {
        Waiting.erase(w);
        break;
      }
    }
    // The walk opens them one after another from now on: all but the first
    // are still ahead of it. Of a large folder only the nearest can wait,
    // and hints beyond them would only push one another out.
    const int32_t last =
        count - 1 < int32_t(WaitingMost) ? count - 1 : int32_t(WaitingMost);
    for (int32_t i = last; i >= 1; --i)
      Push(folder, folderLength, names[i], false);
    hold.unlock();
    Moved.notify_one();
  }

  void Folders(const char* folder, char* const* names, int32_t count) {
    const size_t folderLength = std::strlen(folder);
    if (!Fits(folderLength) || !Following()) return;
    std::unique_lock<std::mutex> hold(Lock);
    if (!Started || Stopped) return;
    // The walk goes into the first of them next, and into the others only
    // after everything below the first: the first goes to the front.
    for (int32_t i = count - 1; i >= 0; --i)
      Push(folder, folderLength, names[i], true);
    hold.unlock();
    Moved.notify_one();
  }

  void End() {
    {
      std::lock_guard<std::mutex> hold(Lock);
      Stopped = true;
      Waiting.clear();
    }
    Moved.notify_all();
    Room.notify_all();
  }

  void KeepOff(Identity file) {
    std::unique_lock<std::mutex> hold(Lock);
    if (!Started) return;
    KeptOff = file;
    ++WaitingForLetGo;
    LetGo.wait(hold, [this, file] {
      for (const Identity& held : Holding)
        if (held == file) return false;
      return true;
    });
    --WaitingForLetGo;
  }

 private:
  // A path too long for one call is left to the walk, and no hint of it is
  // kept: the hints of a deep tree would else hold a path of every length
  // down to the walk's, and a folder of such a path has none of its own or
  // of its files.
  static bool Fits(size_t length) { return length < PATH_MAX; }

  // New hints are nearer to the walk than every older one.
  void Push(const char* folder, size_t folderLength, const char* name,
            bool isFolder) {
    const size_t nameLength = std::strlen(name);
    if (!Fits(folderLength + 1 + nameLength)) return;
    std::string path;
    path.reserve(folderLength + 1 + nameLength);
    path.append(folder, folderLength);
    path += '/';
    path.append(name, nameLength);
    if (Waiting.size() >= WaitingMost) Waiting.pop_back();
    const size_t key = KeyOf(path.c_str());
    Waiting.push_front(Hint{std::move(path), key, isFolder});
  }

  bool Stopping() const { return Stopped || InterruptRequested(); }

  // Whether this hint is followed up. Called on the walk's thread only.
  bool Following() {
    return !Warm.load(std::memory_order_relaxed) ||
           ++SinceSample % SampleEvery == 0;
  }
  bool HasRoom() const {
    return LeadFiles < FilesAhead && LeadBytes < BytesAhead;
  }

  // Fewer fetchers, or none, only mean less read ahead.
  bool Spawn() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, FetcherStack);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, Run, this) == 0;
    // Told apart from the walk in ps and perf.
    if (started) pthread_setname_np(thread, "nelvo-ahead");
    pthread_attr_destroy(&attributes);
    return started;
  }

  static void* Run(void* self) {
    static_cast<ReadAhead*>(self)->Fetch();
    return nullptr;
  }

  void Fetch() {
    // A table of open files of its own, with none of the walk's in it:
    // opening and closing then contend with nothing on the walk's thread,
    // and a file the walk holds locked is never held open here.
    if (unshare(CLONE_FILES) != 0 || close_range(0, ~0U, 0) != 0) return;
    char path[PATH_MAX];
    for (;;) {
      bool folder;
      bool spawn = false;
      {
        std::unique_lock<std::mutex> hold(Lock);
        ++Idle;
        Moved.wait(hold, [this] { return Stopping() || !Waiting.empty(); });
        --Idle;
        if (Stopping()) return;
        // The walk wakes one fetcher per hint; what is left for others,
        // this one passes on, so that the walk's thread is not the one
        // that pays for waking them, or for starting them.
        // A warm tree is left to one fetcher at a time.
        if (Waiting.size() > 1 && !Warm.load(std::memory_order_relaxed)) {
          if (Idle > 0)
            Moved.notify_one();
          else if (Running < Fetchers)
            spawn = true;
        }
        if (spawn) ++Running;
        Hint& next = Waiting.front();
        folder = next.Folder;
        std::memcpy(path, next.Path.c_str(), next.Path.size() + 1);
        if (folder) {
          Taken[NextTaken] = std::move(next);
          NextTaken = (NextTaken + 1) % Taken.size();
        }
        Waiting.pop_front();
      }
      if (spawn && !Spawn()) {
        std::lock_guard<std::mutex> hold(Lock);
        --Running;
      }
      if (folder)
        FetchFolder(path);
      else
        FetchFile(AT_FDCWD, path, 0);
    }
  }

  // The folder's entries, and the files among them the walk will choose.
  void FetchFolder(const char* path) {
    // Reading a folder moves its last-access time unless the open says not
    // to, which the system allows only to its owner and root.
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
                                   O_NONBLOCK | O_CLOEXEC | O_NOATIME);
    if (dir < 0) {
      // Its files are left to the walk's hint once it is there.
      std::lock_guard<std::mutex> hold(Lock);
      const size_t key = KeyOf(path);
      for (Hint& taken : Taken)
        if (taken.Key == key && taken.Path == path) taken = Hint{{}, 0, true};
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
        if (times > 0 && !FetchFile(dir, entry->d_name, times)) break;
      }
      std::lock_guard<std::mutex> hold(Lock);
      if (Stopping()) break;
    }
    close(dir);
  }

  // Has the system fetch the file's first bytes; `times` is how many of the
  // walk's files it stands for, 0 for one the walk is already at. False
  // once the run stops.
  bool FetchFile(int dir, const char* name, int times) {
    if (times > 0) {
      std::unique_lock<std::mutex> hold(Lock);
      ++WaitingForRoom;
      Room.wait(hold, [this] { return Stopping() || HasRoom(); });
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
      if (file == KeptOff) return true;
      for (Identity& slot : Holding) {
        if (slot == Identity{}) {
          held = &slot;
          break;
        }
      }
      if (!held) return true;
      *held = file;
    }
    int fd = openat(dir, name, FileFlags);
    // Without O_NOATIME the open and the fetch still move no time: only a
    // read does, and there is none here.
    if (fd < 0 && errno == EPERM)
      fd = openat(dir, name, FileFlags & ~O_NOATIME);
    off_t length = 0;
    bool cached = false;
    if (fd >= 0) {
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        length = st.st_size < LargestFetch ? st.st_size : LargestFetch;
        cached = Cached(fd, length);
        if (length > 0 && !cached && !ServedElsewhere(fd))
          readahead(fd, 0, size_t(length));
      }
      close(fd);
    }
    std::lock_guard<std::mutex> hold(Lock);
    *held = Identity{};
    if (WaitingForLetGo > 0) LetGo.notify_all();
    if (fd < 0) return true;
    if (times > 0) {
      LeadFiles += times;
      LeadBytes += static_cast<long long>(length) * times;
    }
    if (!cached) {
      InARow = 0;
      Warm.store(false, std::memory_order_relaxed);
    } else if (++InARow == CachedInARow) {
      Warm.store(true, std::memory_order_relaxed);
      Waiting.clear();
    }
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
  Identity KeptOff = {};
  int WaitingForRoom = 0;
  int Running = 0;  // fetchers started
  int Idle = 0;     // fetchers waiting for a hint
  bool Started = false;
  bool Stopped = false;
  std::vector<std::string> Masks;  // written once, before any fetcher runs
  std::deque<Hint> Waiting;        // nearest to the walk first
  // Folders taken up ahead of the walk, the oldest overwritten first; an
  // empty path is a free place.
  std::vector<Hint> Taken;
  size_t NextTaken = 0;
  // What the fetchers have fetched ahead of the walk and it has not come
  // to yet.
  long long LeadFiles = 0;
  long long LeadBytes = 0;
  int InARow = 0;  // files found in the cache already, one after another
  std::atomic<bool> Warm{false};
  unsigned SinceSample = 0;  // the walk's thread's own
};

ReadAhead& Engine() {
  static ReadAhead* engine = new ReadAhead;
  return *engine;
}

// Whether the walk waits for the disk, told by its own pace, on its own
// thread. From the cache a file costs the walk some microseconds and a
// folder's listing some tens, from the disk each a hundred or more; until
// the walk is slower than that twice in a row, no fetcher is started and a
// hint costs a look at the clock.
const long long SlowFile = 25000;     // nanoseconds
const long long SlowFolder = 250000;  // nanoseconds

class Pace {
 public:
  void Start(char* const* masks, int32_t count) {
    Masks = masks;
    MaskCount = count;
    Since = Now();
  }

  // `files` are the files the walk is handed with this hint, to work on
  // before the next.
  bool Slow(int32_t files) {
    if (Started) return true;
    const long long now = Now();
    SlowOnes = now - Since > SlowFolder + SlowFile * Handed ? SlowOnes + 1 : 0;
    if (SlowOnes == 2) {
      Started = true;
      Engine().Start(Masks, MaskCount);
      return true;
    }
    Since = now;
    Handed = files;
    return false;
  }

  bool Started = false;

 private:
  static long long Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }

  char* const* Masks = nullptr;
  int32_t MaskCount = 0;
  long long Since = 0;
  int32_t Handed = 0;
  int SlowOnes = 0;
};

Pace WalkPace;

}  // namespace

void ReadAheadMasks(char* const* masks, int32_t count) {
  WalkPace.Start(masks, count);
}

void ReadAheadFiles(const char* folder, char* const* names,
                    const int32_t* sizes, int32_t count) {
  if (WalkPace.Slow(count)) Engine().Files(folder, names, sizes, count);
}

void ReadAheadFolders(const char* folder, char* const* names, int32_t count) {
  if (WalkPace.Slow(0)) Engine().Folders(folder, names, count);
}

void ReadAheadEnd() {
  if (WalkPace.Started) Engine().End();
}

void KeepFetchersOff(dev_t device, ino_t inode) {
  if (WalkPace.Started) Engine().KeepOff(Identity{device, inode});
}

// The read-ahead's hints on Linux: the folders and files the walk will come
// to, nearest to it first; the folders a fetcher has taken up ahead of it,
// until it comes to them; and how far the fetchers have got ahead of it.
// Included by the read-ahead's own files only.
//
// The queue keeps no lock of its own: every call but Fits and KeyOf is made
// under the read-ahead's one lock (read_ahead_fetchers_posix.cpp). Start
// comes first, on the walk's thread, before any fetcher runs. The walk's
// thread then calls Arrived, Entered and FoldersAhead; a fetcher TakeNext,
// LetGo and Fetched; either Clear and the looks at what is there. The hints'
// memory is taken on the walk's thread alone: Start makes every place for a
// folder taken, and a fetcher only moves a hint into one.
#ifndef NELVO_PLATFORM_READ_AHEAD_QUEUE_POSIX_H_
#define NELVO_PLATFORM_READ_AHEAD_QUEUE_POSIX_H_

#include <limits.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class HintQueue {
 public:
  // A path too long for one call is left to the walk, and no hint of it is
  // kept: the hints of a deep tree would else hold a path of every length
  // down to the walk's, and a folder of such a path has none of its own or
  // of its files.
  static bool Fits(size_t length) { return length < PATH_MAX; }

  // Tells one folder from another faster than its path.
  static size_t KeyOf(const char* path);

  void Start();

  // The walk is in `folder` (of KeyOf `key`): true, and the fetchers' lead
  // over the walk taken back by what they fetched of it, when a fetcher has
  // taken the folder up and fetches its files itself. What the walk's
  // listing said of their sizes is not used: with the walk's files done on
  // several threads, a listing leaves the sizes to them.
  bool Arrived(const char* folder, size_t key);

  // The walk opens the folder's files `names` one after another from now
  // on: the folder's own hint is let go, and all but the first of them wait.
  void Entered(const char* folder, size_t folderLength, size_t key,
               char* const* names, int32_t count);

  // The walk goes into the first of the folder's subfolders `names` next,
  // and into the others only after everything below the first.
  void FoldersAhead(const char* folder, size_t folderLength, char* const* names,
                    int32_t count);

  bool Empty() const { return Waiting.empty(); }
  size_t Size() const { return Waiting.size(); }

  // Lets go of the hint nearest to the walk, its path copied into `path`
  // (PATH_MAX bytes), and says whether it is of a folder: a folder is kept
  // among those taken up, at `place`. Not called on an empty queue.
  bool TakeNext(char* path, size_t& place);

  // The folder taken up could not be opened: its files are left to the
  // walk's hint once it is there.
  void LetGo(const char* folder);

  // A fetcher has fetched `length` bytes of a file that stands for `times`
  // of the walk's files, in the folder of KeyOf `key` it took up at
  // `place`: ahead of the walk unless the walk has come to that folder
  // since, or the place has gone to another folder.
  void Fetched(size_t place, size_t key, int times, off_t length);

  // Whether the fetchers may get further ahead of the walk.
  bool HasRoom() const {
    return LeadFiles < FilesAhead && LeadBytes < BytesAhead;
  }

  // Lets go of every hint waiting.
  void Clear() { Waiting.clear(); }

 private:
  // How far the fetchers may get ahead of the walk: the cache they fill is
  // the system's, and what they fetch too early may be gone again by the
  // time the walk comes to it.
  static constexpr long long FilesAhead = 2048;
  static constexpr long long BytesAhead = 64LL << 20;

  // A folder or file the walk will come to.
  struct Hint {
    std::string Path;
    size_t Key;
    bool Folder;
    // Of a folder taken up: what has been fetched of it so far.
    long long Files = 0;
    long long Bytes = 0;
  };

  // New hints are nearer to the walk than every older one.
  void Push(const char* folder, size_t folderLength, const char* name,
            bool isFolder);

  std::deque<Hint> Waiting;  // nearest to the walk first
  // Folders taken up ahead of the walk, the oldest overwritten first; an
  // empty path is a free place.
  std::vector<Hint> Taken;
  size_t NextTaken = 0;
  // What the fetchers have fetched ahead of the walk and it has not come
  // to yet.
  long long LeadFiles = 0;
  long long LeadBytes = 0;
};

#endif  // NELVO_PLATFORM_READ_AHEAD_QUEUE_POSIX_H_

// The order of listing ahead (platform/list_ahead.h): the folders the walk
// has named as next, nearest to it first; which one a thread beside the
// walk reads next; which reads are kept, within so many folders and bytes;
// and which the walk passes over. Plain logic with no system call and no
// lock: the backend's thread reads, under a lock of its own, the folders
// this gives it, and the walk takes them through it. `Entries` is what a
// read of a folder gives the backend.
#ifndef NELVO_SUPPORT_READ_AHEAD_ORDER_H_
#define NELVO_SUPPORT_READ_AHEAD_ORDER_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

template <class Entries>
class ReadAheadOrder {
 public:
  enum class State { Wanted, Reading, Read, Gone };

  // A folder named. Its reader fills Got without the lock, while it is
  // Reading: nothing else touches Got until it is Read.
  struct Folder {
    explicit Folder(std::string path) : Path(std::move(path)) {}
    const std::string Path;
    State Is = State::Wanted;
    // Taken or passed over by the walk: a read still going on is let go.
    bool Dropped = false;
    size_t Bytes = 0;  // what its read holds, once Read
    Entries Got;
  };
  using Named = std::shared_ptr<Folder>;

  // How far the reads may get ahead of the walk: so many reads kept, of so
  // many bytes in all, and so many folders named and not yet come to.
  struct Limits {
    size_t Folders;
    size_t Bytes;
    size_t Named;
  };

  explicit ReadAheadOrder(Limits limits) : Most(limits) {}

  // The folders of one the walk has just read itself, in the order read: it
  // goes into them once it is done with that folder's files, before
  // anything else waiting. Throws std::bad_alloc.
  void Name(std::vector<Named>& added) { Insert(0, added); }

  // The next folder to read, now Reading: the nearest not yet read, while
  // the reads kept are few enough; null when there is none.
  Named Next() {
    if (!HasRoom()) return nullptr;
    for (const Named& folder : Waiting)
      if (folder->Is == State::Wanted) {
        folder->Is = State::Reading;
        return folder;
      }
    return nullptr;
  }

  // The read of `folder` is over: `kept` with `bytes`, and `below`, the
  // folders in it, which the walk comes to before the folder's next
  // sibling, so that the reads go deeper ahead of the walk on their own.
  // A read the walk has let go of meanwhile is not kept.
  void Done(const Named& folder, bool kept, size_t bytes,
            std::vector<Named>& below) {
    if (!kept || folder->Dropped) {
      folder->Is = State::Gone;
      return;
    }
    folder->Is = State::Read;
    folder->Bytes = bytes;
    ++Kept;
    Held += bytes;
    // Still waiting, as it was not let go.
    size_t at = 0;
    while (at < Waiting.size() && Waiting[at] != folder) ++at;
    if (!below.empty() && at < Waiting.size()) try {
        Insert(at + 1, below);
      } catch (const std::bad_alloc&) {
        // Fewer read ahead: the walk reads those folders itself.
      }
  }

  // The walk has come to `path`: it has passed every folder nearer to it,
  // and each of them and `path` is let go. The folder named so, where its
  // read is over and kept, for the walk to take its Got; else null. Once
  // Read, the reader no longer touches a folder; one still being read is
  // not waited for.
  Named Take(const std::string& path) {
    size_t at = 0;
    while (at < Waiting.size() && Waiting[at]->Path != path) ++at;
    if (at == Waiting.size()) return nullptr;
    Named found = Waiting[at];
    const bool read = found->Is == State::Read;
    for (size_t i = 0; i <= at; ++i) LetGo(*Waiting[i]);
    Waiting.erase(Waiting.begin(), Waiting.begin() + long(at) + 1);
    return read ? found : nullptr;
  }

  // Whether a reader waiting for room may read again: some room is not
  // enough, as each wake-up costs the walk's thread a system call, so
  // only once half the reads kept are taken.
  bool WorthWaking() const {
    return Kept <= Most.Folders / 2 && Held < Most.Bytes / 2;
  }

  bool HasRoom() const { return Kept < Most.Folders && Held < Most.Bytes; }

  // Every folder named let go: the walk is over.
  void Clear() {
    for (const Named& folder : Waiting) LetGo(*folder);
    Waiting.clear();
  }

 private:
  // `added` into the folders waiting at `at`; the farthest from the walk
  // are let go beyond the most that may wait.
  void Insert(size_t at, std::vector<Named>& added) {
    Waiting.insert(Waiting.begin() + long(at), added.begin(), added.end());
    while (Waiting.size() > Most.Named) {
      LetGo(*Waiting.back());
      Waiting.pop_back();
    }
  }

  // The entries of a folder read ahead, once taken or passed over.
  void LetGo(Folder& folder) {
    if (folder.Is == State::Read) {
      Held -= folder.Bytes;
      --Kept;
    }
    folder.Dropped = true;
  }

  const Limits Most;
  std::deque<Named> Waiting;  // nearest to the walk first
  size_t Kept = 0;            // the reads kept
  size_t Held = 0;            // their bytes
};

#endif  // NELVO_SUPPORT_READ_AHEAD_ORDER_H_

// The read-ahead's hints on Linux, in the order the walk will come to them;
// no thread, lock or system call of its own (read_ahead_queue_posix.h).
#include "platform/read_ahead_queue_posix.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace {

// Hints waiting for a fetcher; beyond this, the ones farthest from the walk
// are let go.
const size_t WaitingMost = 1024;
// Folders taken up ahead of the walk, remembered until the walk comes to
// them.
const size_t TakenMost = 512;

}  // namespace

size_t HintQueue::KeyOf(const char* path) {
  return std::hash<std::string_view>()(std::string_view(path));
}

void HintQueue::Start() {
  Taken.resize(TakenMost);
}

bool HintQueue::Arrived(const char* folder, size_t key) {
  for (Hint& taken : Taken) {
    if (taken.Key != key || taken.Path != folder) continue;
    LeadFiles -= taken.Files;
    LeadBytes -= taken.Bytes;
    taken = Hint{{}, 0, true};
    return true;
  }
  return false;
}

void HintQueue::Entered(const char* folder, size_t folderLength, size_t key,
                        char* const* names, int32_t count) {
  for (auto w = Waiting.begin(); w != Waiting.end(); ++w) {
    if (w->Folder && w->Key == key && w->Path == folder) {
      Waiting.erase(w);
      break;
    }
  }
  // Of a large folder only the nearest can wait, and hints beyond them
  // would only push one another out.
  const int32_t last =
      count - 1 < int32_t(WaitingMost) ? count - 1 : int32_t(WaitingMost);
  for (int32_t i = last; i >= 1; --i)
    Push(folder, folderLength, names[i], false);
}

void HintQueue::FoldersAhead(const char* folder, size_t folderLength,
                             char* const* names, int32_t count) {
  // The first goes to the front.
  for (int32_t i = count - 1; i >= 0; --i)
    Push(folder, folderLength, names[i], true);
}

bool HintQueue::TakeNext(char* path, size_t& place) {
  Hint& next = Waiting.front();
  const bool folder = next.Folder;
  std::memcpy(path, next.Path.c_str(), next.Path.size() + 1);
  if (folder) {
    // A folder overwritten here was never come to: its lead goes with it.
    Hint& taken = Taken[NextTaken];
    LeadFiles -= taken.Files;
    LeadBytes -= taken.Bytes;
    taken = std::move(next);
    taken.Files = 0;
    taken.Bytes = 0;
    place = NextTaken;
    NextTaken = (NextTaken + 1) % Taken.size();
  }
  Waiting.pop_front();
  return folder;
}

void HintQueue::LetGo(const char* folder) {
  const size_t key = KeyOf(folder);
  for (Hint& taken : Taken)
    if (taken.Key == key && taken.Path == folder) taken = Hint{{}, 0, true};
}

void HintQueue::Fetched(size_t place, size_t key, int times, off_t length) {
  Hint& taken = Taken[place];
  if (taken.Key != key || taken.Path.empty()) return;
  const long long bytes = static_cast<long long>(length) * times;
  taken.Files += times;
  taken.Bytes += bytes;
  LeadFiles += times;
  LeadBytes += bytes;
}

void HintQueue::Push(const char* folder, size_t folderLength, const char* name,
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

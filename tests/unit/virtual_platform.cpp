// The in-memory platform: every call of the POSIX side of platform/'s headers,
// acting on the tree of the VirtualPlatform that exists at the time.
#include "tests/unit/virtual_platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/file_open.h"
#include "platform/file_threads.h"
#include "platform/journal.h"
#include "platform/last_error.h"
#include "platform/list_ahead.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "repair/undo_journal.h"

const char PathSeparator = '/';
const char PathCharacters[] = "/";
const bool SlashStartsAnyOption = false;

namespace {

struct Node {
  bool Folder = false;
  DWORD Attributes = 0;
  std::string Bytes;
  bool HasListedSize = false;
  uint64_t ListedSize = 0;
  DWORD Tag = 0;
  DWORD NameError = 0;
  bool Stale = false;
  uint64_t StaleLength = 0;
  bool StaleReadsStop = false;
  bool StaleAskedAgain = false;
  LengtheningRoom Room = LengtheningRoom::Reserved;
  bool OtherNames = false;
  FileTimes Times = {};
  std::vector<std::string> Children;  // names, in the order they were added
};

struct Handle {
  bool IsListing = false;
  bool Open = true;
  std::string Path;  // a file's path, or a listing's folder
  // A file's.
  uint64_t Position = 0;
  bool KeepAccess = false;
  bool WriteFailed = false;
  bool Locked = false;     // opened with share mode 0
  bool Elsewhere = false;  // another program's, never nelvo's to close
  bool Writes = false;     // opened for writing
  uint64_t LengthAtOpen = 0;
  uint64_t Written = 0;  // bytes written through it
  // A listing's.
  std::vector<WIN32_FIND_DATA> Entries;
  size_t Next = 0;
};

}  // namespace

struct VirtualPlatform::State {
  std::map<std::string, Node> Nodes;
  std::string CurrentFolder = "/";
  std::vector<Fault> Faults;
  std::map<std::pair<Call, std::string>, int> CallsMade;
  std::vector<std::pair<Call, std::string>> Interrupts;
  struct WriteBehind {
    Call On;
    std::string Path;
    std::string Bytes;
    bool Done;
  };
  std::vector<WriteBehind> WritesBehind;
  bool Interrupted = false;
  std::vector<std::unique_ptr<Handle>> Handles;
  std::vector<std::string> Misuses;
  int64_t Clock = 1000;
  int Threads = 1;
  int ThreadsForWaits = 0;
  bool ReadsWait = false;
  // LetLaterFilesFirst's: the order, each path's place in it, the wait,
  // and the paths lengthened so far.
  std::vector<std::string> Order;
  std::map<std::string, size_t> Rank;
  int LaterWait = 0;
  std::set<std::string> Lengthened;
  std::vector<std::string> OpenedToWrite;
  uint64_t HoldFrom = 0;  // HoldLargeFiles'
  int HoldWait = 0;
  // The volume's space free, when it has a limit (SetFreeSpace).
  bool SpaceLimited = false;
  uint64_t Free = 0;
  uint64_t OpenBytes = 0;
  uint64_t MostOpenBytes = 0;
  int SideBySide = 0;
  bool Console = false;
  std::vector<std::string> ConsoleWrites;
  // The undo journal's folder, apart from the tree the walk sees.
  DWORD JournalFolderError = NO_ERROR;
  std::map<std::string, std::string> JournalFiles;
  std::set<std::string> JournalsHeld;
};

namespace {

VirtualPlatform::State* Current = nullptr;
// Each thread's waits (WaitsOfThisThread), its own as the system counts them.
thread_local uint64_t ThreadWaits = 0;

// Every call has the tree to itself: the workers' threads call at once.
std::recursive_mutex CallLock;
std::condition_variable_any Moved;  // a file closed or lengthened
struct Serial {
  std::unique_lock<std::recursive_mutex> Hold{CallLock};
  PlatformCall Inside;
};

// Each thread's own, as the system keeps it.
thread_local DWORD LastError = NO_ERROR;

VirtualPlatform::State& Active() {
  if (!Current) {
    std::fputs("a platform call with no VirtualPlatform in place\n", stderr);
    std::abort();
  }
  return *Current;
}

BOOL Fail(DWORD code) {
  LastError = code;
  return FALSE;
}

HANDLE FailHandle(DWORD code) {
  Fail(code);
  return INVALID_HANDLE_VALUE;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

Node* Find(const std::string& path) {
  auto found = Active().Nodes.find(path);
  return found == Active().Nodes.end() ? nullptr : &found->second;
}

Node& Make(const std::string& path) {
  if (Node* node = Find(path)) return *node;
  const std::string folder = FolderOf(path);
  if (path != "/" && !Find(folder)) {
    Node& parent = Make(folder);
    parent.Folder = true;
    parent.Attributes = FILE_ATTRIBUTE_DIRECTORY;
  }
  Active().Nodes[folder].Children.push_back(NameOf(path));
  return Active().Nodes[path];
}

FILETIME Tick() {
  return {++Active().Clock, 0, true};
}

// Counts the call and gives the fault put on it, if any; notes an interrupt
// asked for at it.
const Fault* Meet(Call call, const std::string& path) {
  VirtualPlatform::State& tree = Active();
  const int made = ++tree.CallsMade[{call, path}];
  for (const auto& interrupt : tree.Interrupts)
    if (interrupt.first == call && interrupt.second == path)
      tree.Interrupted = true;
  for (auto& writer : tree.WritesBehind)
    if (writer.On == call && writer.Path == path && !writer.Done) {
      writer.Done = true;
      Node& node = tree.Nodes.at(path);
      node.Bytes = writer.Bytes;
      node.Times.LastWrite = Tick();
    }
  for (const Fault& fault : tree.Faults)
    if (fault.On == call && fault.Path == path &&
        (fault.Occurrence == 0 || fault.Occurrence == made))
      return &fault;
  return nullptr;
}

Handle* Use(HANDLE h, bool listing, const char* call) {
  for (const auto& handle : Active().Handles) {
    if (handle.get() != h) continue;
    if (!handle->Open) break;
    if (handle->IsListing != listing) {
      Active().Misuses.push_back(std::string(call) + " given a " +
                                 (listing ? "file" : "listing"));
      return nullptr;
    }
    return handle.get();
  }
  Active().Misuses.push_back(std::string(call) + " given a closed handle");
  return nullptr;
}

Handle* UseFile(HANDLE h, const char* call) {
  return Use(h, false, call);
}

// Whether a file after `file` in LetLaterFilesFirst's order is open to
// write.
bool LaterOneOpen(const Handle* file) {
  VirtualPlatform::State& tree = Active();
  const auto rank = tree.Rank.find(file->Path);
  if (rank == tree.Rank.end()) return false;
  return std::any_of(
      tree.Handles.begin(), tree.Handles.end(), [&](const auto& other) {
        if (!other->Open || !other->Writes || other.get() == file) return false;
        const auto later = tree.Rank.find(other->Path);
        return later != tree.Rank.end() && later->second > rank->second;
      });
}

// With LetLaterFilesFirst: waits, the tree let go meanwhile, a moment for
// other threads to take up the files after `file` in the order given, then
// until every one of those they hold open has been lengthened or closed, or
// the wait is over. Files not yet taken up are not waited for: the thread
// that holds `file` may be the one to take them.
void WaitForLaterFiles(Serial& serial, const Handle* file) {
  VirtualPlatform::State& tree = Active();
  const auto rank = tree.Rank.find(file->Path);
  if (tree.LaterWait <= 0 || rank == tree.Rank.end()) return;
  Moved.wait_for(serial.Hold, std::chrono::milliseconds(2),
                 [] { return false; });
  Moved.wait_for(serial.Hold, std::chrono::milliseconds(tree.LaterWait), [&] {
    return std::none_of(
        tree.Handles.begin(), tree.Handles.end(), [&](const auto& other) {
          if (!other->Open || !other->Writes || other.get() == file ||
              tree.Lengthened.count(other->Path))
            return false;
          const auto later = tree.Rank.find(other->Path);
          return later != tree.Rank.end() && later->second > rank->second;
        });
  });
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool Matches(const char* mask, const char* name) {
  if (*mask == '\0') return *name == '\0';
  if (*mask == '*')
    return Matches(mask + 1, name) || (*name && Matches(mask, name + 1));
  if (*name == '\0') return false;
  if (*mask == '?' || Lower(*mask) == Lower(*name))
    return Matches(mask + 1, name + 1);
  return false;
}

WIN32_FIND_DATA Record(const std::string& name, const Node& node) {
  WIN32_FIND_DATA record = {};
  record.dwFileAttributes = node.Attributes;
  record.NameError = node.NameError;
  // A reparse point given no tag of its own is a symbolic link, as the
  // POSIX backend shows one.
  if (node.Attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    record.dwReserved0 = node.Tag ? node.Tag : IO_REPARSE_TAG_SYMLINK;
  const uint64_t size =
      node.HasListedSize ? node.ListedSize : uint64_t(node.Bytes.size());
  record.nFileSizeHigh = DWORD(size >> 32);
  record.nFileSizeLow = DWORD(size & 0xFFFFFFFFu);
  std::snprintf(record.cFileName, sizeof record.cFileName, "%s", name.c_str());
  return record;
}

HANDLE StartListing(LPCSTR pattern, WIN32_FIND_DATA* record,
                    bool lookUpLater = false) {
  const std::string whole = pattern;
  const std::string folder = FolderOf(whole);
  const std::string mask = NameOf(whole);
  if (const Fault* fault = Meet(Call::List, folder))
    return FailHandle(fault->Code);
  const Node* node = Find(folder);
  if (!node || !node->Folder) return FailHandle(NoSuchPath);
  auto listing = std::make_unique<Handle>();
  listing->IsListing = true;
  listing->Path = folder;
  const bool everyName = mask == "*.*";
  auto add = [&](const std::string& name, const Node& entry) {
    if (!everyName && !Matches(mask.c_str(), name.c_str())) return;
    // As POSIX does: a plain file's look-up is left for later, and the
    // listing says nothing of it but its name.
    if (lookUpLater && !entry.Folder &&
        !(entry.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        entry.NameError == NO_ERROR) {
      WIN32_FIND_DATA later = {};
      later.LookUpLater = true;
      std::snprintf(later.cFileName, sizeof later.cFileName, "%s",
                    name.c_str());
      listing->Entries.push_back(later);
      return;
    }
    listing->Entries.push_back(Record(name, entry));
  };
  if (folder != "/") {
    add(".", *node);
    add("..", *Find(FolderOf(folder)));
  }
  for (const std::string& name : node->Children)
    add(name, *Find(folder == "/" ? "/" + name : folder + "/" + name));
  if (listing->Entries.empty()) return FailHandle(NoSuchPath);
  *record = listing->Entries[0];
  listing->Next = 1;
  Active().Handles.push_back(std::move(listing));
  return Active().Handles.back().get();
}

// How many of the count bytes from position a read or write may pass before
// the fault on it stops it.
uint64_t AllowedBy(const Fault* fault, uint64_t position, uint64_t count) {
  if (!fault || position + count <= fault->At) return count;
  return fault->At > position ? fault->At - position : 0;
}

}  // namespace

bool operator==(const FILETIME& a, const FILETIME& b) {
  return a.Seconds == b.Seconds && a.Nanoseconds == b.Nanoseconds &&
         a.Known == b.Known;
}

bool operator!=(const FILETIME& a, const FILETIME& b) {
  return !(a == b);
}

void PrintTo(const FILETIME& time, std::ostream* os) {
  *os << time.Seconds << "." << time.Nanoseconds
      << (time.Known ? "" : " (unknown)");
}

VirtualPlatform::VirtualPlatform() : Tree(std::make_unique<State>()) {
  Current = Tree.get();
  LastError = NO_ERROR;
  ForgetJournal();
  Node& root = Tree->Nodes["/"];
  root.Folder = true;
  root.Attributes = FILE_ATTRIBUTE_DIRECTORY;
}

VirtualPlatform::~VirtualPlatform() {
  Current = nullptr;
}

void VirtualPlatform::AddFolder(const std::string& path, DWORD attributes) {
  Node& node = Make(path);
  node.Folder = true;
  node.Attributes = attributes;
}

void VirtualPlatform::AddFile(const std::string& path, const std::string& bytes,
                              DWORD attributes) {
  Node& node = Make(path);
  node.Attributes = attributes;
  node.Bytes = bytes;
  node.Times = {Tick(), Tick(), Tick()};
}

void VirtualPlatform::SetListedSize(const std::string& path, uint64_t size) {
  Node& node = Make(path);
  node.HasListedSize = true;
  node.ListedSize = size;
}

void VirtualPlatform::SetReparseTag(const std::string& path, DWORD tag) {
  Make(path).Tag = tag;
}

void VirtualPlatform::SetNameError(const std::string& path, DWORD code) {
  Make(path).NameError = code;
}

void VirtualPlatform::ShowStaleLength(const std::string& path, uint64_t length,
                                      bool readsStop, bool asksAgainStale) {
  Node& node = Make(path);
  node.Stale = true;
  node.StaleLength = length;
  node.StaleReadsStop = readsStop;
  node.StaleAskedAgain = asksAgainStale;
}

void VirtualPlatform::SetLengtheningRoom(const std::string& path,
                                         LengtheningRoom room) {
  Make(path).Room = room;
}

void VirtualPlatform::SetOtherNames(const std::string& path) {
  Make(path).OtherNames = true;
}

void VirtualPlatform::SetThreads(int threads) {
  Tree->Threads = threads;
}

void VirtualPlatform::SetThreadsForWaits(int threads) {
  Tree->ThreadsForWaits = threads;
}

void VirtualPlatform::SetReadsWait() {
  const Serial serial;
  Tree->ReadsWait = true;
}

void VirtualPlatform::LetLaterFilesFirst(const std::vector<std::string>& order,
                                         int waitMs) {
  Tree->Order = order;
  Tree->Rank.clear();
  for (size_t i = 0; i < order.size(); ++i) Tree->Rank.emplace(order[i], i);
  Tree->LaterWait = waitMs;
}

void VirtualPlatform::HoldLargeFiles(uint64_t from, int waitMs) {
  Tree->HoldFrom = from;
  Tree->HoldWait = waitMs;
}

const std::vector<std::string>& VirtualPlatform::OpenedToWrite() const {
  return Tree->OpenedToWrite;
}

int VirtualPlatform::SideBySide() const {
  return Tree->SideBySide;
}

void VirtualPlatform::SetFreeSpace(uint64_t bytes) {
  Tree->SpaceLimited = true;
  Tree->Free = bytes;
}

uint64_t VirtualPlatform::MostBytesOpenToWrite() const {
  return Tree->MostOpenBytes;
}

void VirtualPlatform::SetCurrentFolder(const std::string& path) {
  Tree->CurrentFolder = path;
}

void VirtualPlatform::Add(const Fault& fault) {
  Tree->Faults.push_back(fault);
}

void VirtualPlatform::InterruptOn(Call call, const std::string& path) {
  Tree->Interrupts.push_back({call, path});
}

void VirtualPlatform::WriteBehindOn(Call call, const std::string& path,
                                    const std::string& bytes) {
  Tree->WritesBehind.push_back({call, path, bytes, false});
}

void VirtualPlatform::OpenElsewhere(const std::string& path) {
  auto file = std::make_unique<Handle>();
  file->Path = path;
  file->Elsewhere = true;
  Tree->Handles.push_back(std::move(file));
}

void VirtualPlatform::ShowReportOnConsole() {
  Tree->Console = true;
}

const std::vector<std::string>& VirtualPlatform::ConsoleWrites() const {
  return Tree->ConsoleWrites;
}

std::string VirtualPlatform::Bytes(const std::string& path) const {
  return Tree->Nodes.at(path).Bytes;
}

FileTimes VirtualPlatform::Times(const std::string& path) const {
  return Tree->Nodes.at(path).Times;
}

int VirtualPlatform::OpenHandles() const {
  return int(std::count_if(
      Tree->Handles.begin(), Tree->Handles.end(),
      [](const auto& handle) { return handle->Open && !handle->Elsewhere; }));
}

const std::vector<std::string>& VirtualPlatform::Misuses() const {
  return Tree->Misuses;
}

void PreparePlatform() {}

bool InterruptRequested() {
  const Serial serial;
  return Active().Interrupted;
}

void ListAheadStart() {}
void ListAheadEnd() {}

int FileThreadsWanted() {
  return Current ? Current->Threads : 1;
}

int FileThreadsForWaits() {
  const int wanted = FileThreadsWanted();
  if (!Current || Current->ThreadsForWaits < wanted) return wanted;
  return Current->ThreadsForWaits;
}

int FilesInHandMost() {
  return 256;
}

uint64_t WaitsOfThisThread() {
  return ThreadWaits;
}

// Opens go by path: the tree in memory holds still while the walk goes on.
struct ListedFolder {};

std::shared_ptr<const ListedFolder> HoldListedFolder() {
  const PlatformCall inside;
  return std::make_shared<const ListedFolder>();
}

void OpenThrough(std::shared_ptr<const ListedFolder>) {}

// Its files have one name each, unless a test says otherwise.
BOOL MayHaveOtherNames(HANDLE hFile) {
  const Serial serial;
  Handle* file = UseFile(hFile, "MayHaveOtherNames");
  if (!file) return Fail(BadHandleUse);
  return Find(file->Path)->OtherNames ? TRUE : FALSE;
}

// The arguments come split, as on POSIX.
const char* WholeCommandLine() {
  return nullptr;
}

// As on POSIX: a listing that finds no folder or no match, or a folder
// closed to nelvo, yields nothing; any other failure is the folder's.
bool ListingFoundNothing(DWORD code) {
  return code == NoSuchPath || code == AccessDenied;
}

// The report goes to the real standard output, which the tests capture.
DWORD LastLibraryError() {
  return DWORD(errno);
}

// The report goes to standard output, as on POSIX, unless the test gave it
// a console.
bool ReportGoesToConsole() {
  const Serial serial;
  return Current && Current->Console;
}

DWORD WriteConsoleText(const char* text, size_t length) {
  const Serial serial;
  Active().ConsoleWrites.emplace_back(text, length);
  return NO_ERROR;
}

void KeepAccessTime(HANDLE file) {
  const Serial serial;
  if (Handle* handle = UseFile(file, "KeepAccessTime"))
    handle->KeepAccess = true;
}

void EndAsInterrupted() {
  std::fflush(stdout);
  std::_Exit(130);
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  const Serial serial;
  const std::string& folder = Active().CurrentFolder;
  if (folder.empty()) return Fail(NoSuchPath);
  if (folder.size() + 1 > nBufferLength) return DWORD(folder.size() + 1);
  std::memcpy(lpBuffer, folder.c_str(), folder.size() + 1);
  return DWORD(folder.size());
}

HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATA* lpFindFileData) {
  const Serial serial;
  return StartListing(lpFileName, lpFindFileData);
}

// The request for folders alone is a hint, and taken as one: files come too.
HANDLE FindFirstFileExA(LPCSTR lpFileName, FINDEX_INFO_LEVELS,
                        LPVOID lpFindFileData, FINDEX_SEARCH_OPS, LPVOID,
                        DWORD dwAdditionalFlags) {
  const Serial serial;
  return StartListing(lpFileName, static_cast<WIN32_FIND_DATA*>(lpFindFileData),
                      (dwAdditionalFlags & FIND_FIRST_EX_LOOK_UP_LATER) != 0);
}

BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATA* lpFindFileData) {
  const Serial serial;
  Handle* listing = Use(hFindFile, true, "FindNextFileA");
  if (!listing) return Fail(BadHandleUse);
  if (const Fault* fault = Meet(Call::ListNext, listing->Path))
    return Fail(fault->Code);
  if (listing->Next == listing->Entries.size()) return Fail(NoSuchPath);
  *lpFindFileData = listing->Entries[listing->Next++];
  return TRUE;
}

// The entry as its folder lists it.
BOOL LookUpListedEntry(LPCSTR path, WIN32_FIND_DATA* record) {
  const Serial serial;
  const Node* node = Find(path);
  if (!node) return Fail(NoSuchPath);
  *record = Record(NameOf(path), *node);
  return TRUE;
}

// The look-up opens nothing: every look is in memory.
BOOL LookUpToInspect(LPCSTR path, WIN32_FIND_DATA* record, HANDLE* opened) {
  const Serial serial;
  *opened = INVALID_HANDLE_VALUE;
  return LookUpListedEntry(path, record);
}

BOOL FindClose(HANDLE hFindFile) {
  const Serial serial;
  Handle* listing = Use(hFindFile, true, "FindClose");
  if (!listing) return Fail(BadHandleUse);
  listing->Open = false;
  return TRUE;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES*, DWORD dwCreationDisposition, DWORD,
                   HANDLE) {
  const Serial serial;
  const std::string path = lpFileName;
  if (const Fault* fault = Meet(Call::Open, path))
    return FailHandle(fault->Code);
  const Node* node = Find(path);
  if (dwCreationDisposition != OPEN_EXISTING || !node)
    return FailHandle(NoSuchPath);
  if (node->Folder) return FailHandle(IsAFolder);
  if ((node->Attributes & FILE_ATTRIBUTE_READONLY) &&
      (dwDesiredAccess & GENERIC_WRITE))
    return FailHandle(AccessDenied);
  for (const auto& handle : Active().Handles)
    if (handle->Open && handle->Locked && handle->Path == path &&
        dwShareMode == 0)
      return FailHandle(HeldByAnother);
  auto file = std::make_unique<Handle>();
  file->Path = path;
  file->Locked = dwShareMode == 0;
  file->Writes = (dwDesiredAccess & GENERIC_WRITE) != 0;
  file->LengthAtOpen = node->Bytes.size();
  if (file->Writes) {
    VirtualPlatform::State& tree = Active();
    tree.OpenedToWrite.push_back(path);
    tree.OpenBytes += file->LengthAtOpen;
    tree.MostOpenBytes = std::max(tree.MostOpenBytes, tree.OpenBytes);
  }
  Active().Handles.push_back(std::move(file));
  return Active().Handles.back().get();
}

BOOL HoldForRewrite(HANDLE hFile) {
  const Serial serial;
  Handle* file = UseFile(hFile, "HoldForRewrite");
  if (!file) return Fail(BadHandleUse);
  if (const Fault* fault = Meet(Call::Hold, file->Path))
    return Fail(fault->Code);
  for (const auto& handle : Active().Handles)
    if (handle.get() != file && handle->Open && !handle->IsListing &&
        handle->Path == file->Path)
      return Fail(HeldByAnother);
  return TRUE;
}

DWORD GetFileType(HANDLE hFile) {
  const Serial serial;
  Handle* file = UseFile(hFile, "GetFileType");
  if (!file) return FILE_TYPE_UNKNOWN;
  return Meet(Call::FileType, file->Path) ? FILE_TYPE_UNKNOWN : FILE_TYPE_DISK;
}

BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
  const Serial serial;
  Handle* file = UseFile(hFile, "GetFileSizeEx");
  if (!file) return Fail(BadHandleUse);
  if (const Fault* fault = Meet(Call::GetSize, file->Path))
    return Fail(fault->Code);
  const Node& node = *Find(file->Path);
  lpFileSize->QuadPart =
      (long long)(node.Stale ? node.StaleLength : node.Bytes.size());
  return TRUE;
}

BOOL GetFileSizeNow(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
  const Serial serial;
  Handle* file = UseFile(hFile, "GetFileSizeNow");
  if (!file) return Fail(BadHandleUse);
  if (const Fault* fault = Meet(Call::SizeNow, file->Path))
    return Fail(fault->Code);
  const Node& node = *Find(file->Path);
  lpFileSize->QuadPart =
      (long long)(node.Stale && node.StaleAskedAgain ? node.StaleLength
                                                     : node.Bytes.size());
  return TRUE;
}

// Its files are taken as a network client's: the length is always asked
// again, so that every case meets GetFileSizeNow as it would there.
BOOL ReadEndIsCurrent(HANDLE hFile) {
  const Serial serial;
  return UseFile(hFile, "ReadEndIsCurrent") ? FALSE : Fail(BadHandleUse);
}

// A volume with no limit set has more free than any run could take.
RoomAsked RoomForLengthening(HANDLE hFile, uint64_t length) {
  const Serial serial;
  Handle* file = UseFile(hFile, "RoomForLengthening");
  if (!file) return {LengtheningRoom::TakenByWrites, 0};
  const Node& node = *Find(file->Path);
  if (length <= node.Bytes.size()) return {LengtheningRoom::None, 0};
  return {node.Room, Active().SpaceLimited ? Active().Free : UINT64_MAX};
}

BOOL ConfirmWrites(HANDLE hFile) {
  const Serial serial;
  Handle* file = UseFile(hFile, "ConfirmWrites");
  if (!file) return Fail(BadHandleUse);
  if (const Fault* fault = Meet(Call::Confirm, file->Path))
    return Fail(fault->Code);
  return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              DWORD* lpNumberOfBytesRead, OVERLAPPED*) {
  const Serial serial;
  *lpNumberOfBytesRead = 0;
  Handle* file = UseFile(hFile, "ReadFile");
  if (!file) return Fail(BadHandleUse);
  const Fault* fault = Meet(Call::Read, file->Path);
  Node& node = *Find(file->Path);
  const uint64_t size =
      node.Stale && node.StaleReadsStop
          ? std::min<uint64_t>(node.StaleLength, node.Bytes.size())
          : node.Bytes.size();
  const uint64_t there = file->Position < size ? size - file->Position : 0;
  const uint64_t wanted = std::min<uint64_t>(nNumberOfBytesToRead, there);
  const uint64_t given = AllowedBy(fault, file->Position, wanted);
  if (given > 0)
    std::memcpy(lpBuffer, node.Bytes.data() + file->Position, size_t(given));
  file->Position += given;
  *lpNumberOfBytesRead = DWORD(given);
  if (!file->KeepAccess) node.Times.LastAccess = Tick();
  if (Active().ReadsWait) ++ThreadWaits;
  if (given < wanted && fault->Code != NO_ERROR) return Fail(fault->Code);
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, OVERLAPPED*) {
  const Serial serial;
  *lpNumberOfBytesWritten = 0;
  Handle* file = UseFile(hFile, "WriteFile");
  if (!file) return Fail(BadHandleUse);
  const Fault* fault =
      Meet(file->WriteFailed ? Call::PutBack : Call::Write, file->Path);
  Node& node = *Find(file->Path);
  uint64_t stored = AllowedBy(fault, file->Position, nNumberOfBytesToWrite);
  VirtualPlatform::State& tree = Active();
  // Where the writes take their blocks as they go, every byte written over
  // takes a fresh one.
  bool full = false;
  if (tree.SpaceLimited && node.Room == LengtheningRoom::TakenByWrites &&
      stored > tree.Free) {
    stored = tree.Free;
    full = true;
  }
  if (tree.SpaceLimited && node.Room == LengtheningRoom::TakenByWrites)
    tree.Free -= stored;
  file->Written += stored;
  if (stored > 0) {
    const size_t end = size_t(file->Position + stored);
    if (node.Bytes.size() < end) node.Bytes.resize(end, '\0');
    node.Bytes.replace(size_t(file->Position), size_t(stored),
                       static_cast<const char*>(lpBuffer), size_t(stored));
    node.Times.LastWrite = Tick();
  }
  file->Position += stored;
  *lpNumberOfBytesWritten = DWORD(stored);
  if (full) {
    file->WriteFailed = true;
    return Fail(ERROR_DISK_FULL);
  }
  if (stored < nNumberOfBytesToWrite && fault->Code != NO_ERROR) {
    file->WriteFailed = true;
    return Fail(fault->Code);
  }
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove,
                     LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  const Serial serial;
  Handle* file = UseFile(hFile, "SetFilePointer");
  if (!file || dwMoveMethod != FILE_BEGIN) {
    Fail(BadHandleUse);
    return INVALID_SET_FILE_POINTER;
  }
  uint64_t position = uint64_t(DWORD(lDistanceToMove));
  if (lpDistanceToMoveHigh)
    position |= uint64_t(DWORD(*lpDistanceToMoveHigh)) << 32;
  file->Position = position;
  LastError = NO_ERROR;
  return DWORD(position & 0xFFFFFFFFu);
}

// A new end marks the file modified even where it is the end the file has,
// as a cut does on the systems nelvo runs on.
BOOL SetEndOfFile(HANDLE hFile) {
  Serial serial;
  Handle* file = UseFile(hFile, "SetEndOfFile");
  if (!file) return Fail(BadHandleUse);
  Node& node = *Find(file->Path);
  const bool lengthens = file->Position > node.Bytes.size();
  if (lengthens && file->Writes) {
    WaitForLaterFiles(serial, file);
    if (LaterOneOpen(file)) ++Active().SideBySide;
    Active().Lengthened.insert(file->Path);
    Moved.notify_all();
  }
  if (const Fault* fault =
          Meet(lengthens ? Call::Lengthen : Call::Cut, file->Path)) {
    if (lengthens && fault->At > node.Bytes.size()) {
      node.Bytes.resize(size_t(fault->At), '\0');
      node.Times.LastWrite = Tick();
    }
    return Fail(fault->Code);
  }
  VirtualPlatform::State& tree = Active();
  if (tree.SpaceLimited) {
    const uint64_t length = node.Bytes.size();
    if (node.Room == LengtheningRoom::Reserved && lengthens) {
      if (file->Position - length > tree.Free) return Fail(ERROR_DISK_FULL);
      tree.Free -= file->Position - length;
    } else if (node.Room == LengtheningRoom::TakenByWrites && lengthens) {
      if (file->Position > tree.Free) return Fail(ERROR_DISK_FULL);
    } else if (node.Room == LengtheningRoom::Reserved) {
      tree.Free += length - file->Position;
    }
  }
  node.Bytes.resize(size_t(file->Position), '\0');
  node.Times.LastWrite = Tick();
  return TRUE;
}

BOOL GetFileTime(HANDLE hFile, FILETIME* lpCreationTime,
                 FILETIME* lpLastAccessTime, FILETIME* lpLastWriteTime) {
  const Serial serial;
  Handle* file = UseFile(hFile, "GetFileTime");
  if (!file) return Fail(BadHandleUse);
  if (const Fault* fault = Meet(Call::GetTimes, file->Path))
    return Fail(fault->Code);
  const FileTimes& times = Find(file->Path)->Times;
  if (lpCreationTime) *lpCreationTime = times.Creation;
  if (lpLastAccessTime) *lpLastAccessTime = times.LastAccess;
  if (lpLastWriteTime) *lpLastWriteTime = times.LastWrite;
  return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime,
                 const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
  const Serial serial;
  Handle* file = UseFile(hFile, "SetFileTime");
  if (!file) return Fail(BadHandleUse);
  if (const Fault* fault = Meet(Call::SetTimes, file->Path))
    return Fail(fault->Code);
  FileTimes& times = Find(file->Path)->Times;
  if (lpCreationTime && lpCreationTime->Known) times.Creation = *lpCreationTime;
  if (lpLastAccessTime && lpLastAccessTime->Known)
    times.LastAccess = *lpLastAccessTime;
  if (lpLastWriteTime && lpLastWriteTime->Known)
    times.LastWrite = *lpLastWriteTime;
  return TRUE;
}

// A close that fails has closed the handle all the same, as Win32's does.
BOOL CloseHandle(HANDLE hObject) {
  Serial serial;
  Handle* file = UseFile(hObject, "CloseHandle");
  if (!file) return Fail(BadHandleUse);
  VirtualPlatform::State& tree = Active();
  if (file->Writes) {
    if (tree.HoldWait > 0 && file->LengthAtOpen >= tree.HoldFrom)
      Moved.wait_for(serial.Hold, std::chrono::milliseconds(tree.HoldWait),
                     [] { return false; });
    if (LaterOneOpen(file)) ++tree.SideBySide;
  }
  file->Open = false;
  Moved.notify_all();
  if (file->Writes) tree.OpenBytes -= file->LengthAtOpen;
  // The blocks written over are given back once the file is let go.
  const Node& node = *Find(file->Path);
  if (tree.SpaceLimited && node.Room == LengtheningRoom::TakenByWrites) {
    const uint64_t grown = node.Bytes.size() > file->LengthAtOpen
                               ? node.Bytes.size() - file->LengthAtOpen
                               : 0;
    if (file->Written > grown) tree.Free += file->Written - grown;
  }
  if (const Fault* fault = Meet(Call::Close, file->Path))
    return Fail(fault->Code);
  return TRUE;
}

DWORD GetLastError() {
  return LastError;
}

void SetLastError(DWORD dwErrCode) {
  LastError = dwErrCode;
}

DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD,
                     LPSTR lpBuffer, DWORD nSize, void*) {
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || nSize == 0) return 0;
  const std::string text = "text of error " + std::to_string(dwMessageId);
  const size_t length = std::min<size_t>(text.size(), nSize - 1);
  std::memcpy(lpBuffer, text.data(), length);
  lpBuffer[length] = '\0';
  return DWORD(length);
}

// The undo journal's services, on files of their own beside the tree.

const char VirtualJournalFolder[] = "/journal-folder";

struct JournalFile {
  std::string Path;
};

class WrittenFiles {};

void VirtualPlatform::ClearFaults() {
  Serial serial;
  Tree->Faults.clear();
}

void VirtualPlatform::RefuseJournalFolder(DWORD code) {
  Tree->JournalFolderError = code;
}

std::map<std::string, std::string> VirtualPlatform::Journals() const {
  Serial serial;
  return Tree->JournalFiles;
}

DWORD JournalFolder(std::string& folder, bool) {
  Serial serial;
  folder = VirtualJournalFolder;
  return Active().JournalFolderError;
}

void CloseJournal(JournalFile* journal) {
  if (!journal) return;
  {
    Serial serial;
    Active().JournalsHeld.erase(journal->Path);
  }
  delete journal;
}

DWORD CreateHeldFile(const std::string& path, JournalHandle& file) {
  Serial serial;
  if (Active().JournalFiles.count(path)) return EEXIST;
  Active().JournalFiles[path];
  Active().JournalsHeld.insert(path);
  file.reset(new JournalFile{path});
  return NO_ERROR;
}

DWORD OpenStoppedJournal(const std::string& path, JournalHandle& journal) {
  Serial serial;
  if (!Active().JournalFiles.count(path)) return ENOENT;
  if (Active().JournalsHeld.count(path)) return ERROR_LOCK_VIOLATION;
  Active().JournalsHeld.insert(path);
  journal.reset(new JournalFile{path});
  return NO_ERROR;
}

DWORD ListFolder(const std::string& folder, const char* ending,
                 std::vector<std::string>& names) {
  Serial serial;
  const std::string lead = folder + "/";
  for (const auto& file : Active().JournalFiles) {
    const std::string& path = file.first;
    if (path.compare(0, lead.size(), lead) == 0 && path.size() > lead.size() &&
        path.size() >= std::strlen(ending) &&
        path.compare(path.size() - std::strlen(ending), std::string::npos,
                     ending) == 0)
      names.push_back(path.substr(lead.size()));
  }
  return NO_ERROR;
}

DWORD RemoveFile(const std::string& path) {
  Serial serial;
  return Active().JournalFiles.erase(path) ? DWORD(NO_ERROR) : DWORD(ENOENT);
}

DWORD JournalLength(JournalFile& journal, uint64_t& length) {
  Serial serial;
  length = Active().JournalFiles[journal.Path].size();
  return NO_ERROR;
}

DWORD WriteJournalAt(JournalFile& journal, uint64_t offset,
                     const unsigned char* data, size_t length) {
  Serial serial;
  std::string& bytes = Active().JournalFiles[journal.Path];
  if (bytes.size() < offset + length) bytes.resize(offset + length);
  std::memcpy(&bytes[size_t(offset)], data, length);
  return NO_ERROR;
}

DWORD ReadJournalAt(JournalFile& journal, uint64_t offset, unsigned char* data,
                    size_t length) {
  Serial serial;
  const std::string& bytes = Active().JournalFiles[journal.Path];
  if (offset + length > bytes.size()) return ERROR_HANDLE_EOF;
  std::memcpy(data, bytes.data() + offset, length);
  return NO_ERROR;
}

DWORD CutJournal(JournalFile& journal, uint64_t length) {
  Serial serial;
  Active().JournalFiles[journal.Path].resize(size_t(length));
  return NO_ERROR;
}

DWORD SyncJournal(JournalFile&) {
  return NO_ERROR;
}

DWORD SyncFolder(const std::string&) {
  return NO_ERROR;
}

BOOL FileKeyOf(HANDLE file, FileKey* key) {
  Serial serial;
  Handle* handle = UseFile(file, "FileKeyOf");
  if (!handle) return Fail(EBADF);
  const Node* node = Find(handle->Path);
  if (!node) return Fail(ENOENT);
  key->Volume = 1;
  key->IdLow = uint64_t(reinterpret_cast<uintptr_t>(node));
  key->IdHigh = 0;
  return TRUE;
}

void WrittenFilesDeleter::operator()(WrittenFiles* files) const {
  delete files;
}

WrittenFilesHandle NewWrittenFiles() {
  return WrittenFilesHandle(new (std::nothrow) WrittenFiles);
}

DWORD NoteWrittenFile(WrittenFiles&, HANDLE, const FileKey&,
                      const std::string&) {
  return NO_ERROR;
}

DWORD SyncWrittenFiles(WrittenFiles&) {
  return NO_ERROR;
}

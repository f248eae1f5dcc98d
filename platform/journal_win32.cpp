// The undo journal's folder and files on Windows: the user's local
// application data folder, files opened with no sharing (the hold), names
// kept in UTF-8 here and made wide for every call, so that a profile
// folder whose name the ANSI code page cannot hold is reached all the same.
#include <shlobj.h>

#include <cstring>
#include <new>
#include <vector>

#include "platform/file_io.h"
#include "platform/journal.h"
#include "support/windows_paths.h"

// Opens, reads, writes, cuts and flushes journal files through one Win32 handle each, and finds
// the folder they live in. Paths arrive as UTF-8 and pass through Wide before the system call;
// names the system gives back pass through Narrow. CreateHeldFile and OpenStoppedJournal both end
// in Opened, which wraps the raw handle in a JournalHandle, and closing that handle ends the hold.
// Reads, writes and cuts first move the handle's single file pointer, so two threads must not use
// one journal at once.
struct JournalFile {
  HANDLE File;
};

// Empty, but NewWrittenFiles still allocates one, so that a null handle means out of memory here
// as on POSIX.
class WrittenFiles {};

namespace {

// Measures first, then converts into a string of that size. Malformed UTF-8 fails instead of
// becoming replacement characters, which would name another file. Empty text also measures 0, so a
// length of 0 counts as failure only when text is not empty.
bool Wide(const std::string& text, std::wstring& wide) {
  const int length = MultiByteToWideChar(
      CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
  if (length <= 0 && !text.empty()) return false;
  wide.assign(size_t(length), L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                        int(text.size()), &wide[0], length);
  wide = LongForm(wide);
  return true;
}

// The -1 makes the measured length count the terminating zero: "ab" gives 3, and the last resize
// leaves 2.
bool Narrow(const wchar_t* wide, std::string& text) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  text.assign(size_t(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], length, nullptr, nullptr);
  text.resize(size_t(length - 1));
  return true;
}

// Takes over file, closing it if no JournalFile can be had. It reads the last error, so no other
// system call may come between the open and this one. A sharing violation means another handle
// holds the journal, which callers know as ERROR_LOCK_VIOLATION.
DWORD Opened(HANDLE file, JournalHandle& journal) {
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code == ERROR_SHARING_VIOLATION ? DWORD(ERROR_LOCK_VIOLATION) : code;
  }
  JournalFile* held = new (std::nothrow) JournalFile{file};
  if (!held) {
    CloseHandle(file);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  journal.reset(held);
  return NO_ERROR;
}

DWORD Positioned(JournalFile& journal, uint64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  return SetFilePointerEx(journal.File, at, nullptr, FILE_BEGIN)
             ? DWORD(NO_ERROR)
             : GetLastError();
}

}  // namespace

// The folder string is filled in before the last checks, so it counts only when NO_ERROR is
// returned.
DWORD JournalFolder(std::string& folder, bool make) {
  // The known folder, not the environment's LOCALAPPDATA: the command line
  // stays the only thing a run is configured by.
  PWSTR local = nullptr;
  const HRESULT result = SHGetKnownFolderPath(
      FOLDERID_LocalAppData, make ? DWORD(KF_FLAG_CREATE) : DWORD(0), nullptr,
      &local);
  if (FAILED(result)) {
    // The buffer is the caller's to free even when the call fails; freeing null does nothing.
    CoTaskMemFree(local);
    return ERROR_PATH_NOT_FOUND;
  }
  const bool named = Narrow(local, folder);
  CoTaskMemFree(local);
  if (!named) return ERROR_NO_UNICODE_TRANSLATION;
  folder += "\\nelvo";
  std::wstring wide;
  if (!Wide(folder, wide)) return ERROR_NO_UNICODE_TRANSLATION;
  if (make && !CreateDirectoryW(wide.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS)
    return GetLastError();
  // These are the attributes of a link itself, not of its target, so the test below can see it.
  // Without make, a missing folder ends here with the system's not-found code.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  // A link or junction put in its place leads elsewhere.
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return ERROR_ACCESS_DENIED;
  return NO_ERROR;
}

void CloseJournal(JournalFile* journal) {
  if (!journal) return;
  CloseHandle(journal->File);
  delete journal;
}

DWORD CreateHeldFile(const std::string& path, JournalHandle& file) {
  std::wstring wide;
  if (!Wide(path, wide)) return ERROR_NO_UNICODE_TRANSLATION;
  // Share mode 0 with CREATE_NEW makes the file and holds it in one step, with no moment between
  // for another run to take it.
  const HANDLE made =
      CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ALREADY_EXISTS)
    SetLastError(ERROR_FILE_EXISTS);
  return Opened(made, file);
}

DWORD OpenStoppedJournal(const std::string& path, JournalHandle& journal) {
  std::wstring wide;
  if (!Wide(path, wide)) return ERROR_NO_UNICODE_TRANSLATION;
  return Opened(
      CreateFileW(
          wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
      journal);
}

DWORD ListFolder(const std::string& folder, const char* ending,
                 std::vector<std::string>& names) {
  std::wstring pattern;
  if (!Wide(folder + "\\*" + ending, pattern))
    return ERROR_NO_UNICODE_TRANSLATION;
  WIN32_FIND_DATAW found;
  const HANDLE listing = FindFirstFileW(pattern.c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // No matching name is an empty list, not a failure; a missing folder has a different code and
    // is still reported.
    return code == ERROR_FILE_NOT_FOUND ? DWORD(NO_ERROR) : code;
  }
  DWORD code = NO_ERROR;
  do {
    // In a do-while, continue goes to the condition, so the next entry is still fetched.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string name;
    if (!Narrow(found.cFileName, name)) continue;
    try {
      names.push_back(std::move(name));
    } catch (const std::bad_alloc&) {
      code = ERROR_NOT_ENOUGH_MEMORY;
      break;
    }
  } while (FindNextFileW(listing, &found));
  // Asked before FindClose, which could replace the error that ended the loop.
  if (code == NO_ERROR && GetLastError() != ERROR_NO_MORE_FILES)
    code = GetLastError();
  FindClose(listing);
  return code;
}

// A journal still held through a JournalHandle cannot be deleted, since it is open without
// sharing: close it first.
DWORD RemoveFile(const std::string& path) {
  std::wstring wide;
  if (!Wide(path, wide)) return ERROR_NO_UNICODE_TRANSLATION;
  return DeleteFileW(wide.c_str()) ? DWORD(NO_ERROR) : GetLastError();
}

DWORD JournalLength(JournalFile& journal, uint64_t& length) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(journal.File, &size)) return GetLastError();
  length = uint64_t(size.QuadPart);
  return NO_ERROR;
}

DWORD WriteJournalAt(JournalFile& journal, uint64_t offset,
                     const unsigned char* data, size_t length) {
  if (const DWORD code = Positioned(journal, offset)) return code;
  while (length > 0) {
    // WriteFile counts in 32 bits, so a length of exactly 4 GiB would be cast to 0. In pieces, 2.5
    // GiB goes out as 1, 1 and 0.5 GiB, each write moving the file pointer on for the next.
    const DWORD want = DWORD(length < (1u << 30) ? length : (1u << 30));
    DWORD put = 0;
    if (!WriteFile(journal.File, data, want, &put, nullptr))
      return GetLastError();
    if (put == 0) return ERROR_DISK_FULL;
    data += put;
    length -= put;
  }
  return NO_ERROR;
}

DWORD ReadJournalAt(JournalFile& journal, uint64_t offset, unsigned char* data,
                    size_t length) {
  if (const DWORD code = Positioned(journal, offset)) return code;
  while (length > 0) {
    const DWORD want = DWORD(length < (1u << 30) ? length : (1u << 30));
    DWORD got = 0;
    if (!ReadFile(journal.File, data, want, &got, nullptr))
      return GetLastError();
    // At the end ReadFile succeeds with 0 bytes. Reading 40 bytes at offset 80 of a 100-byte
    // journal fills 20, then returns ERROR_HANDLE_EOF.
    if (got == 0) return ERROR_HANDLE_EOF;
    data += got;
    length -= got;
  }
  return NO_ERROR;
}

DWORD CutJournal(JournalFile& journal, uint64_t length) {
  // SetEndOfFile cuts at the file pointer, so the pointer must be moved to the new length first.
  if (const DWORD code = Positioned(journal, length)) return code;
  return SetEndOfFile(journal.File) ? DWORD(NO_ERROR) : GetLastError();
}

DWORD SyncJournal(JournalFile& journal) {
  return FlushFileBuffers(journal.File) ? DWORD(NO_ERROR) : GetLastError();
}

DWORD SyncFolder(const std::string&) {
  return NO_ERROR;
}

BOOL FileKeyOf(HANDLE file, FileKey* key) {
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
    uint64_t halves[2];
    static_assert(sizeof id.FileId == sizeof halves, "a 128-bit file ID");
    // The ID is an array of bytes; its halves serve to tell files apart, not as numbers with an
    // order.
    std::memcpy(halves, &id.FileId, sizeof halves);
    key->Volume = id.VolumeSerialNumber;
    key->IdLow = halves[0];
    key->IdHigh = halves[1];
    return TRUE;
  }
  // Before Windows 8, and under some file systems, only the 64-bit index.
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return FALSE;
  key->Volume = information.dwVolumeSerialNumber;
  // Widened before the shift, as a 32-bit value cannot be shifted by 32: high 1 and low 2 give
  // 0x100000002.
  key->IdLow =
      uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
  key->IdHigh = 0;
  return TRUE;
}

void TimeToBits(const FILETIME& time, uint64_t bits[2]) {
  bits[0] = uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  bits[1] = 0;
}

// Undoes TimeToBits from bits[0] alone: 0x0000000500000007 gives low 7 and high 5.
FILETIME TimeFromBits(const uint64_t bits[2]) {
  FILETIME time;
  time.dwLowDateTime = DWORD(bits[0]);
  time.dwHighDateTime = DWORD(bits[0] >> 32);
  return time;
}

void WrittenFilesDeleter::operator()(WrittenFiles* files) const {
  delete files;
}

WrittenFilesHandle NewWrittenFiles() {
  return WrittenFilesHandle(new (std::nothrow) WrittenFiles);
}

// No call flushes a whole volume short of an administrator's: each file is
// flushed as it is noted.
DWORD NoteWrittenFile(WrittenFiles&, HANDLE file, const FileKey&,
                      const std::string&) {
  // The handle must be open for writing, or the flush fails. A failure is reported here and not
  // again by SyncWrittenFiles.
  return FlushFileBuffers(file) ? DWORD(NO_ERROR) : GetLastError();
}

DWORD SyncWrittenFiles(WrittenFiles&) {
  return NO_ERROR;
}

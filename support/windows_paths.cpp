#include "support/windows_paths.h"

#include <cwchar>

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* start) {
  return text.compare(0, std::wcslen(start), start) == 0;
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool IsLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "X:" at `at`, followed by the end of the text or a separator.
bool DriveAt(const std::wstring& path, size_t at) {
  return path.size() >= at + 2 && IsLetter(path[at]) && path[at + 1] == L':' &&
         (path.size() == at + 2 || IsSeparator(path[at + 2]));
}

// Whether the text from `prefix` on is exactly `names` names, none empty,
// with no closing separator: a share's root is two names after "\\", a
// volume's one after "\\?\".
bool IsNamesAlone(const std::wstring& path, size_t prefix, int names) {
  int count = 0;
  size_t at = prefix;
  for (;;) {
    const size_t next = path.find(L'\\', at);
    const size_t end = next == std::wstring::npos ? path.size() : next;
    if (end == at) return false;
    ++count;
    if (next == std::wstring::npos) return count == names;
    at = next + 1;
  }
}

}  // namespace

std::wstring LongForm(std::wstring path) {
  if (StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) return path;
  const bool drive = path.size() >= 3 && DriveAt(path, 0);
  const bool share =
      path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
  if (!drive && !share) return path;
  // The "\\?\" form takes no "/" for a separator.
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return drive ? L"\\\\?\\" + path : L"\\\\?\\UNC\\" + path.substr(2);
}

std::wstring UserForm(const std::wstring& path) {
  if (StartsWith(path, L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (StartsWith(path, L"\\\\?\\") && DriveAt(path, 4)) return path.substr(4);
  return path;
}

std::wstring FolderToOpen(const std::wstring& folder) {
  const bool root =
      (folder.size() == 2 && DriveAt(folder, 0)) ||
      (StartsWith(folder, L"\\\\?\\") && folder.size() == 6 &&
       DriveAt(folder, 4)) ||
      (StartsWith(folder, L"\\\\?\\UNC\\") && IsNamesAlone(folder, 8, 2)) ||
      (StartsWith(folder, L"\\\\?\\") && !StartsWith(folder, L"\\\\?\\UNC\\") &&
       !DriveAt(folder, 4) && IsNamesAlone(folder, 4, 1)) ||
      (StartsWith(folder, L"\\\\") && !StartsWith(folder, L"\\\\?\\") &&
       !StartsWith(folder, L"\\\\.\\") && IsNamesAlone(folder, 2, 2));
  return root ? folder + L'\\' : folder;
}

std::wstring ComparableForm(const std::wstring& path) {
  std::wstring result;
  result.reserve(path.size());
  auto endName = [&result] {
    while (!result.empty() && (result.back() == L'.' || result.back() == L' '))
      result.pop_back();
  };
  for (wchar_t c : path) {
    if (c == L'\\') {
      endName();
      if (!result.empty() && result.back() == L'\\') continue;
    }
    result += c;
  }
  endName();
  if (!result.empty() && result.back() == L'\\') result.pop_back();
  return result;
}

std::wstring FolderOfFinalPath(const std::wstring& path) {
  const size_t cut = path.rfind(L'\\');
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

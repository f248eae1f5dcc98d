// The forms of a Windows path: the one the wide calls take whole, at any
// length ("\\?\"), the one a user reads, and a root's. Plain logic with no
// system call, so that its unit table runs in both builds; the Windows
// backend forms every path it hands the system with it.
#ifndef NELVO_SUPPORT_WINDOWS_PATHS_H_
#define NELVO_SUPPORT_WINDOWS_PATHS_H_

#include <string>

// A full path as the wide calls take it, every name as it stands:
// "C:\a" is "\\?\C:\a", "\\server\share\a" is "\\?\UNC\server\share\a"; a
// path already in a "\\?\" or "\\.\" form stays, and a relative path is
// left to the system.
std::wstring LongForm(std::wstring path);

// The path as the user knows it, without the "\\?\" that the system puts
// before a drive or a share. A volume named by its GUID
// ("\\?\Volume{...}\") has no other form and keeps it.
std::wstring UserForm(const std::wstring& path);

// A folder as it is opened: a root, which the walk writes without its
// closing separator ("C:", "\\server\share", "\\?\Volume{...}"), gets it
// back, for without it the name is the drive's current folder, or the
// volume itself, or no folder at all.
std::wstring FolderToOpen(const std::wstring& folder);

// A final path (the path from a volume's root the system gives an open
// file or folder) in the form two of them are compared in, so that two
// final paths of one place compare equal: Wine's name for an open file
// drops the dots and spaces at the ends of names (a name of dots alone
// vanishes), so they take no part, nor do doubled separators or one at the
// end. Two entries that differ only in those dots and spaces stand in one
// folder, or one in the other, inside the same tree. Letter case is left
// to the comparison.
std::wstring ComparableForm(const std::wstring& path);

// The folder of a final path: all of it before its last separator, none
// where there is none.
std::wstring FolderOfFinalPath(const std::wstring& path);

#endif  // NELVO_SUPPORT_WINDOWS_PATHS_H_

// The folder reads of list_ahead.h on POSIX systems, as the walk's own read
// of a folder (folder_read_posix.cpp) takes them. Included by platform/
// files only.
#ifndef NELVO_PLATFORM_LIST_AHEAD_POSIX_H_
#define NELVO_PLATFORM_LIST_AHEAD_POSIX_H_

#include <sys/stat.h>

#include <string>

#include "platform/folder_read_posix.h"

// The folders `read` names, read by the walk's thread itself: it comes to
// them next, once it has done the folder's files. Those below a folder read
// ahead are named by the thread that read it.
void NameNextFolders(const FolderRead& read);

// True, with the entries moved into `into`, when `folder` was read ahead and
// `seen`, the folder as the walk found it when it opened it, is the folder
// that was read, unchanged since: the same file, with the same times, size
// and links. False otherwise, `into` as it was: the walk reads the folder
// itself. Whatever it returns, the read ahead of `folder` and of every
// folder the walk would have come to before it is let go.
bool TakeListedAhead(const std::string& folder, const struct stat& seen,
                     FolderRead& into);

#endif  // NELVO_PLATFORM_LIST_AHEAD_POSIX_H_

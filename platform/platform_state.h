// What the file services keep from one call to the next, and the one call
// that forgets it. Each backend keeps it all in one object (POSIX:
// state_posix.h, one for each thread; Windows: state_win32.h, the walk's);
// beside it, only the list-ahead (list_ahead.h) and the threads that do a
// run's files (file_threads.h) keep state of their own (below).
//
// Left by a listing (FindFirstFileA, FindFirstFileExA):
// - The folders the walk is in, from the first listed down to the last, with
//   what the tree guard (support/tree_guard.h) keeps of each to know it again:
//   POSIX its device and inode, Windows its place (volume, and path from the
//   volume's root). Read by the next listing, which the guard lets through
//   only as the same folder or an entry of the last of them, or as a new top.
// - The folder listed last, as the opens of its files rely on it: POSIX its
//   read, whose open directory the opens of its entries go through, and
//   whose entries serve the listings after it while the folder stays
//   unchanged (and was not changed just before the read); Windows the last
//   of the folders the walk is in, against whose place every open of one of
//   its files is checked. Read by the next listing and by CreateFileA and
//   OpenToInspect. Each is an object shared by whoever holds it
//   (FolderRead, ListedFolder), so a file may be opened through the one its
//   listing left after the walk has listed other folders.
// Left by any call that fails: the last error, read by GetLastError
// (POSIX; on Windows it is the system's own, one for each thread).
// Left by SetEndOfFile and ConfirmWrites (POSIX): the file system of the last
// file they looked at and what it refused, read by the next of them.
// Left by OpenThrough, for each thread that does a run's files: the folder
// its opens go through (POSIX: PosixCallState's Opens, with the run's own
// hold that a refused open waits for; Windows: Win32ThreadState's), read by
// CreateFileA and OpenToInspect.
//
// Not forgotten here: the list-ahead's thread and the folders it has read
// (list_ahead_posix.cpp), which ListAheadStart starts once in a walk and
// ListAheadEnd stops; and what belongs to the process, not to a call: the
// interrupt noted since PreparePlatform, the console and the file size limit,
// each looked at once.
#ifndef NELVO_PLATFORM_PLATFORM_STATE_H_
#define NELVO_PLATFORM_PLATFORM_STATE_H_

// Forgets all of the above, as at the process's start, for the calling
// thread: the next listing is
// a new top, no file is opened through an earlier listing, and the last error
// is NO_ERROR (POSIX). A shared folder still held elsewhere stays valid for its
// holder. For tests, between cases; the walk never calls it.
void ForgetPlatformState();

#endif  // NELVO_PLATFORM_PLATFORM_STATE_H_

// What the POSIX opens need to open a listed folder's files from several
// threads (platform/file_threads.h): the folder a thread opens through, and
// the files the run's threads hold. Included by platform/ files only.
#ifndef NELVO_PLATFORM_FILE_THREADS_POSIX_H_
#define NELVO_PLATFORM_FILE_THREADS_POSIX_H_

#include <sys/stat.h>

#include <memory>

#include "platform/file_threads.h"
#include "platform/folder_read_posix.h"

struct ListedFolder {
  std::shared_ptr<const FolderRead> Read;
};

// The folder this thread opens through (OpenThrough), or null: the thread
// then opens as the walk's own does.
const FolderRead* FolderForOpens();

// Locks fd (flock, exclusive, without waiting) and looks at the file (st),
// as every open for the repair does. On a thread that opens through a held
// folder the file is then noted as held by this run (*inHand), so that
// another thread of the run meeting it under another name waits for it to
// be let go rather than take the refusal for another program's; and a file
// of more than one name is held only once every file handed out before it
// is done. 0, or the errno of the lock or the look that failed.
int LockAndLook(int fd, struct stat& st, bool* inHand);

// A file LockAndLook noted, closed: another thread may now hold it.
void LetGo(dev_t device, ino_t inode);

#endif  // NELVO_PLATFORM_FILE_THREADS_POSIX_H_

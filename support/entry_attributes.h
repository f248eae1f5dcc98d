// What an entry's attributes and reparse tag say about it, decided once: the
// walk, the Windows place check and the Windows opens all ask here, so that
// what is walked, what is opened and what is refused never disagree. Plain
// logic with no system call, on Win32's own values in both builds.
#ifndef NELVO_SUPPORT_ENTRY_ATTRIBUTES_H_
#define NELVO_SUPPORT_ENTRY_ATTRIBUTES_H_

#include "platform/win32_types.h"

// Whether a reparse tag stands for another named entity: a symbolic link, a
// junction or mount point, WSL's link. Microsoft's tags carry that in one
// bit (the one IsReparseTagNameSurrogate tests), so a tag that is not yet
// known is placed by it too.
bool IsNameSurrogate(DWORD tag);

// Whether an entry leads elsewhere, perhaps out of the tree or round in a
// loop: a reparse point whose tag is a name surrogate, or one of the
// reserved tags that no driver gives (as Wine gives its links). It is neither
// walked nor opened. Every other reparse point (OneDrive's folders and files,
// deduplicated and compressed files, other cloud providers) is the folder
// or file it looks like; its driver gives its entries and bytes to a plain
// listing or open.
bool LeadsElsewhere(DWORD attributes, DWORD tag);

// Whether a file's bytes are not on this machine (a cloud file kept online
// only, a file moved to slower storage): reading them would fetch them, a
// download that can fill the disk or fail with the provider's error.
bool KeptElsewhere(DWORD attributes);

// What the walk does with an entry that a mask listed.
enum class EntryChoice {
  File,                // handed over to the action, or too large
  Folder,              // passed over in silence: the folders' listing has it
  SkippedByAttribute,  // "skip file by attribute : " and its name
};
EntryChoice ChooseEntry(DWORD attributes, DWORD tag);

// Whether a folder that the listing of every entry gave is walked.
bool WalksInto(DWORD attributes, DWORD tag);

// What a POSIX entry is, as its folder's read or its look-up tells.
enum class EntryKind { File, Folder, Link, Other };

// The attributes a POSIX listing gives an entry, as Windows would give
// them, so that the walk chooses by the same rules on both: a symbolic link
// looks as a link to a file does on Windows (the archive bit, and a reparse
// point with the symbolic link's tag, ReparseTagOf), anything but a file,
// a folder or a link is a device, and a file has the archive bit, is
// read-only where no one may write it (`writable` false) and hidden where
// its name begins with a dot.
DWORD AttributesOfEntry(EntryKind kind, bool writable, const char* name);

// The reparse tag a POSIX listing gives with these attributes.
DWORD ReparseTagOf(DWORD attributes);

#endif  // NELVO_SUPPORT_ENTRY_ATTRIBUTES_H_

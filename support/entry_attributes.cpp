#include "support/entry_attributes.h"

namespace {

const DWORD NameSurrogateBit = 0x20000000;
const DWORD LastReservedTag = 2;

}  // namespace

bool IsNameSurrogate(DWORD tag) {
  return (tag & NameSurrogateBit) != 0;
}

bool LeadsElsewhere(DWORD attributes, DWORD tag) {
  // The tags below 3 are reserved: no driver owns one, so nothing says
  // where such a point leads. Wine lists a Linux symbolic link and a mount
  // point with tag 0, and a loop through one would never end.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (IsNameSurrogate(tag) || tag <= LastReservedTag);
}

bool KeptElsewhere(DWORD attributes) {
  return (attributes &
          (FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS |
           FILE_ATTRIBUTE_RECALL_ON_OPEN | FILE_ATTRIBUTE_OFFLINE)) != 0;
}

EntryChoice ChooseEntry(DWORD attributes, DWORD tag) {
  if ((attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL)) &&
      !LeadsElsewhere(attributes, tag) && !KeptElsewhere(attributes))
    return EntryChoice::File;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryChoice::Folder;
  return EntryChoice::SkippedByAttribute;
}

bool WalksInto(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !LeadsElsewhere(attributes, tag);
}

DWORD AttributesOfEntry(EntryKind kind, bool writable, const char* name) {
  switch (kind) {
    case EntryKind::Link:
      return FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
    case EntryKind::Folder:
      return FILE_ATTRIBUTE_DIRECTORY;
    case EntryKind::Other:
      return FILE_ATTRIBUTE_DEVICE;
    case EntryKind::File:
      break;
  }
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  if (!writable) attributes |= FILE_ATTRIBUTE_READONLY;
  if (name[0] == '.') attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes;
}

DWORD ReparseTagOf(DWORD attributes) {
  return attributes & FILE_ATTRIBUTE_REPARSE_POINT ? IO_REPARSE_TAG_SYMLINK : 0;
}

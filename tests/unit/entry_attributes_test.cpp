// Which entries the walk walks into, hands over or skips, by their
// attributes and reparse tags: Microsoft's list of tags, each with whether it
// stands for another named entity, and the attributes of files whose bytes
// are kept elsewhere.
#include "support/entry_attributes.h"

#include <gtest/gtest.h>

namespace {

struct Tag {
  const char* Name;
  DWORD Value;
  bool NameSurrogate;
};

// Microsoft's published reparse tags (winnt.h and the file system control
// codes' list), with the name surrogate bit as each is documented.
const Tag Tags[] = {
    {"RESERVED_ZERO", 0x00000000, false},
    {"RESERVED_ONE", 0x00000001, false},
    {"RESERVED_TWO", 0x00000002, false},
    {"MOUNT_POINT", 0xA0000003, true},
    {"HSM", 0xC0000004, false},
    {"DRIVE_EXTENDER", 0x80000005, false},
    {"HSM2", 0x80000006, false},
    {"SIS", 0x80000007, false},
    {"WIM", 0x80000008, false},
    {"CSV", 0x80000009, false},
    {"DFS", 0x8000000A, false},
    {"FILTER_MANAGER", 0x8000000B, false},
    {"SYMLINK", 0xA000000C, true},
    {"IIS_CACHE", 0xA0000010, true},
    {"DFSR", 0x80000012, false},
    {"DEDUP", 0x80000013, false},
    {"NFS", 0x80000014, false},
    {"FILE_PLACEHOLDER", 0x80000015, false},
    {"DFM", 0x80000016, false},
    {"WOF", 0x80000017, false},
    {"WCI", 0x80000018, false},
    {"WCI_1", 0x90001018, false},
    {"GLOBAL_REPARSE", 0xA0000019, true},
    {"CLOUD", 0x9000001A, false},
    {"CLOUD_1", 0x9000101A, false},
    {"CLOUD_2", 0x9000201A, false},
    {"CLOUD_3", 0x9000301A, false},
    {"CLOUD_4", 0x9000401A, false},
    {"CLOUD_5", 0x9000501A, false},
    {"CLOUD_6", 0x9000601A, false},
    {"CLOUD_7 (OneDrive)", 0x9000701A, false},
    {"CLOUD_8", 0x9000801A, false},
    {"CLOUD_9", 0x9000901A, false},
    {"CLOUD_A", 0x9000A01A, false},
    {"CLOUD_B", 0x9000B01A, false},
    {"CLOUD_C", 0x9000C01A, false},
    {"CLOUD_D", 0x9000D01A, false},
    {"CLOUD_E", 0x9000E01A, false},
    {"CLOUD_F", 0x9000F01A, false},
    {"APPEXECLINK", 0x8000001B, false},
    {"PROJFS", 0x9000001C, false},
    {"LX_SYMLINK", 0xA000001D, true},
    {"STORAGE_SYNC", 0x8000001E, false},
    {"WCI_TOMBSTONE", 0xA000001F, true},
    {"UNHANDLED", 0x80000020, false},
    {"ONEDRIVE", 0x80000021, false},
    {"PROJFS_TOMBSTONE", 0xA0000022, true},
    {"AF_UNIX", 0x80000023, false},
    {"LX_FIFO", 0x80000024, false},
    {"LX_CHR", 0x80000025, false},
    {"LX_BLK", 0x80000026, false},
    {"STORAGE_SYNC_FOLDER", 0x90000027, false},
    {"WCI_LINK", 0xA0000027, true},
    {"WCI_LINK_1", 0xA0001027, true},
    {"DATALESS_CIM", 0xA0000028, true},
};

const DWORD Folder = FILE_ATTRIBUTE_DIRECTORY;
const DWORD Reparse = FILE_ATTRIBUTE_REPARSE_POINT;

// A reserved tag is no driver's: where such a point leads is not known.
bool Reserved(const Tag& tag) {
  return tag.Value <= 2;
}

TEST(EntryAttributes, FoldersAreWalkedUnlessTheirTagIsANameSurrogate) {
  for (const Tag& tag : Tags) {
    SCOPED_TRACE(tag.Name);
    const bool elsewhere = tag.NameSurrogate || Reserved(tag);
    EXPECT_EQ(IsNameSurrogate(tag.Value), tag.NameSurrogate);
    EXPECT_EQ(WalksInto(Folder | Reparse, tag.Value), !elsewhere);
    EXPECT_EQ(LeadsElsewhere(Folder | Reparse, tag.Value), elsewhere);
    // The same tag on a file: a link is skipped, any other is a file.
    EXPECT_EQ(ChooseEntry(FILE_ATTRIBUTE_ARCHIVE | Reparse, tag.Value),
              elsewhere ? EntryChoice::SkippedByAttribute : EntryChoice::File);
  }
}

TEST(EntryAttributes, ATagCountsOnlyOnAReparsePoint) {
  // The record's tag field is left over from elsewhere on other entries.
  EXPECT_TRUE(WalksInto(Folder, IO_REPARSE_TAG_SYMLINK));
  EXPECT_FALSE(LeadsElsewhere(Folder, IO_REPARSE_TAG_MOUNT_POINT));
  EXPECT_EQ(ChooseEntry(FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK),
            EntryChoice::File);
  EXPECT_FALSE(WalksInto(FILE_ATTRIBUTE_ARCHIVE, 0));
  EXPECT_TRUE(WalksInto(Folder, 0));
}

struct Choice {
  const char* Name;
  DWORD Attributes;
  EntryChoice Expected;
};

const Choice Choices[] = {
    {"archive", FILE_ATTRIBUTE_ARCHIVE, EntryChoice::File},
    {"normal", FILE_ATTRIBUTE_NORMAL, EntryChoice::File},
    {"read-only archive", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY,
     EntryChoice::File},
    {"hidden", FILE_ATTRIBUTE_HIDDEN, EntryChoice::SkippedByAttribute},
    {"no bits", 0, EntryChoice::SkippedByAttribute},
    {"folder", Folder, EntryChoice::Folder},
    // Handed over, for the rewrite to report its open failing.
    {"folder with the archive bit", Folder | FILE_ATTRIBUTE_ARCHIVE,
     EntryChoice::File},
    // Online only, as OneDrive, Dropbox and Azure File Sync list them.
    {"recall on data access",
     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS,
     EntryChoice::SkippedByAttribute},
    {"recall on data access, reparse",
     FILE_ATTRIBUTE_ARCHIVE | Reparse | FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS,
     EntryChoice::SkippedByAttribute},
    {"recall on open", FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_RECALL_ON_OPEN,
     EntryChoice::SkippedByAttribute},
    {"offline", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_OFFLINE,
     EntryChoice::SkippedByAttribute},
    // A folder kept online only is still a folder, listed by the folders'
    // listing.
    {"folder kept online",
     Folder | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_RECALL_ON_OPEN,
     EntryChoice::Folder},
};

TEST(EntryAttributes, FilesAreChosenByTheirAttributes) {
  for (const Choice& c : Choices) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ChooseEntry(c.Attributes, 0), c.Expected);
  }
}

TEST(EntryAttributes, FoldersKeptOnlineAreWalked) {
  // Listing one fetches its entries' names, not their bytes.
  EXPECT_TRUE(
      WalksInto(Folder | Reparse | FILE_ATTRIBUTE_RECALL_ON_OPEN, 0x9000701A));
}

// A POSIX entry's attributes lead the walk to do with it what it does with
// its like on Windows.
struct PosixEntry {
  const char* Name;
  EntryKind Kind;
  bool Writable;
  const char* EntryName;
  DWORD Attributes;
  EntryChoice Choice;
  bool Walked;
};

const PosixEntry PosixEntries[] = {
    {"file", EntryKind::File, true, "a.txt", FILE_ATTRIBUTE_ARCHIVE,
     EntryChoice::File, false},
    {"file no one may write", EntryKind::File, false, "a.txt",
     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, EntryChoice::File,
     false},
    {"dot file", EntryKind::File, true, ".profile",
     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, EntryChoice::File, false},
    {"folder", EntryKind::Folder, true, "sub", FILE_ATTRIBUTE_DIRECTORY,
     EntryChoice::Folder, true},
    // A dot folder is walked as any other: only a file's name hides it.
    {"dot folder", EntryKind::Folder, false, ".git", FILE_ATTRIBUTE_DIRECTORY,
     EntryChoice::Folder, true},
    {"symbolic link", EntryKind::Link, true, "link",
     FILE_ATTRIBUTE_ARCHIVE | Reparse, EntryChoice::SkippedByAttribute, false},
    {"device, FIFO or socket", EntryKind::Other, true, "fifo",
     FILE_ATTRIBUTE_DEVICE, EntryChoice::SkippedByAttribute, false},
};

TEST(EntryAttributes, PosixEntriesAreChosenAsTheirLikeOnWindows) {
  for (const PosixEntry& e : PosixEntries) {
    SCOPED_TRACE(e.Name);
    const DWORD attributes = AttributesOfEntry(e.Kind, e.Writable, e.EntryName);
    EXPECT_EQ(attributes, e.Attributes);
    const DWORD tag = ReparseTagOf(attributes);
    EXPECT_EQ(tag, e.Kind == EntryKind::Link ? IO_REPARSE_TAG_SYMLINK : 0);
    EXPECT_EQ(ChooseEntry(attributes, tag), e.Choice);
    EXPECT_EQ(WalksInto(attributes, tag), e.Walked);
  }
}

}  // namespace

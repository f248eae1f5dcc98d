// What nelvo takes each file system to do by its statfs type, and the
// counts a rewrite's room is reckoned in: a wrong row here rewrites a file
// with room it does not have, or waits and syncs where nothing asks it.
#include "support/file_systems.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

// Stretch is the support layer's, found by the comparisons of std::vector.
bool operator==(const Stretch& a, const Stretch& b) {
  return a.From == b.From && a.To == b.To;
}

void PrintTo(const Stretch& s, std::ostream* out) {
  *out << "[" << s.From << ", " << s.To << ")";
}

namespace {

struct Kind {
  const char* Name;
  unsigned long Type;
  Overwrite Writes;
  bool Served, OtherNames, OwnLengths, UndoesReservations;
};

const unsigned long UnknownMagic = 0x12345678;  // none nelvo names
const unsigned long ZfsMagic = 0x2FC12FC1;

const Kind Kinds[] = {
    {"ext4", Ext4Magic, Overwrite::InPlace, false, true, true, false},
    {"tmpfs", TmpfsMagic, Overwrite::InPlace, false, true, true, true},
    {"FAT", FatMagic, Overwrite::InPlace, false, true, true, false},
    {"exFAT", ExfatMagic, Overwrite::InPlace, false, true, true, false},
    {"XFS", XfsMagic, Overwrite::InPlaceOnceUnshared, false, true, true, false},
    {"btrfs", BtrfsMagic, Overwrite::Fresh, false, true, true, false},
    {"f2fs", F2fsMagic, Overwrite::Fresh, false, true, true, false},
    {"overlay", OverlayMagic, Overwrite::Fresh, false, true, true, false},
    // sshfs and an SMB client show every name as a file of one link.
    {"FUSE", FuseMagic, Overwrite::Fresh, true, false, false, false},
    {"NFS", NfsMagic, Overwrite::Fresh, true, true, false, false},
    {"CIFS", CifsMagic, Overwrite::Fresh, true, false, false, false},
    {"SMB2", Smb2Magic, Overwrite::Fresh, true, false, false, false},
    {"ZFS, not named", ZfsMagic, Overwrite::Fresh, false, true, false, false},
    {"unknown", UnknownMagic, Overwrite::Fresh, false, true, false, false},
};

TEST(FileSystemsTest, EachTypeAsNelvoTakesIt) {
  for (const Kind& kind : Kinds) {
    SCOPED_TRACE(kind.Name);
    EXPECT_EQ(OverwriteOn(kind.Type), kind.Writes);
    EXPECT_EQ(ServedElsewhere(kind.Type), kind.Served);
    EXPECT_EQ(ShowsOtherNames(kind.Type), kind.OtherNames);
    EXPECT_EQ(KeepsItsOwnLengths(kind.Type), kind.OwnLengths);
    EXPECT_EQ(UndoesFailedReservations(kind.Type), kind.UndoesReservations);
  }
}

TEST(FileSystemsTest, FreshBlocksWhereCopiedOnWriteOrLeftShared) {
  EXPECT_TRUE(WritesTakeFreshBlocks(Overwrite::Fresh, false));
  EXPECT_FALSE(WritesTakeFreshBlocks(Overwrite::InPlace, true));
  EXPECT_FALSE(WritesTakeFreshBlocks(Overwrite::InPlaceOnceUnshared, false));
  EXPECT_TRUE(WritesTakeFreshBlocks(Overwrite::InPlaceOnceUnshared, true));
}

TEST(FileSystemsTest, WholeBlocks) {
  EXPECT_EQ(InWholeBlocks(0, 4096), 0);
  EXPECT_EQ(InWholeBlocks(1, 4096), 4096);
  EXPECT_EQ(InWholeBlocks(4096, 4096), 4096);
  EXPECT_EQ(InWholeBlocks(4097, 4096), 8192);
  // A file system that gives no block size: the length as it is.
  EXPECT_EQ(InWholeBlocks(4097, 0), 4097);
}

TEST(FileSystemsTest, FreeBytesFromTheCounts) {
  // The fragment size is the unit where given, else the block size.
  EXPECT_EQ(FreeBytes(100, 1024, 4096, 10), 10 * 1024);
  EXPECT_EQ(FreeBytes(100, 0, 4096, 10), 10 * 4096);
  EXPECT_EQ(FreeBytes(100, 1024, 4096, 0), 0);
  // No blocks, or no unit: nothing told of the space.
  EXPECT_EQ(FreeBytes(0, 1024, 4096, 10), -1);
  EXPECT_EQ(FreeBytes(100, 0, 0, 10), -1);
  // A count past what a length can hold is as much as one can.
  EXPECT_EQ(FreeBytes(100, 4096, 4096, UINT64_MAX / 1024), INT64_MAX);
}

struct FitCase {
  const char* Name;
  unsigned long Type;
  int64_t Length, Allocated, NewLength;
  Fit Expect;
};

const int64_t Block = 4096;
const FitCase Fits[] = {
    {"within its one block", Ext4Magic, 100, Block, 103, Fit::Yes},
    {"within one block on tmpfs", TmpfsMagic, 100, Block, 103, Fit::Yes},
    {"one block, none held", Ext4Magic, 100, 0, 103, Fit::No},
    {"past its one block", Ext4Magic, 4000, Block, 4100, Fit::No},
    {"into its last block", Ext4Magic, 5000, 2 * Block, 8000,
     Fit::WithoutHoles},
    {"to the end of its last block", Ext4Magic, 5000, 2 * Block, 2 * Block,
     Fit::WithoutHoles},
    {"past its last block", Ext4Magic, 5000, 2 * Block, 2 * Block + 1, Fit::No},
    {"fewer blocks held than its length", Ext4Magic, 5000, Block, 6000,
     Fit::No},
    // Blocks that may be shared, or written anew, need fresh ones.
    {"XFS", XfsMagic, 100, Block, 103, Fit::No},
    {"btrfs", BtrfsMagic, 100, Block, 103, Fit::No},
    {"FAT", FatMagic, 100, Block, 103, Fit::No},
};

TEST(FileSystemsTest, WhatFitsInTheBlocksHeld) {
  for (const FitCase& c : Fits) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(
        FitsInItsBlocks(c.Type, c.Length, c.Allocated, Block, c.NewLength),
        c.Expect);
  }
}

struct Extent {
  int64_t Start, Length;
};

struct UnheldCase {
  const char* Name;
  int64_t End;
  std::vector<Extent> Held;
  std::vector<Stretch> Expect;
};

TEST(FileSystemsTest, StretchesNoExtentHolds) {
  const UnheldCase cases[] = {
      {"no extents: all of it", 3 * Block, {}, {{0, 3 * Block}}},
      {"all held", 2 * Block, {{0, 2 * Block}}, {}},
      {"a hole between two",
       3 * Block,
       {{0, Block}, {2 * Block, Block}},
       {{Block, 2 * Block}}},
      {"a hole first, and the new tail",
       4 * Block,
       {{Block, Block}},
       {{0, Block}, {2 * Block, 4 * Block}}},
      // An extent running past the end holds no more than the end.
      {"an extent past the end", 2 * Block, {{Block, 5 * Block}}, {{0, Block}}},
      {"an extent that begins past the end",
       2 * Block,
       {{0, Block}, {3 * Block, Block}},
       {{Block, 2 * Block}}},
      // Extents that overlap, or one within another, hold once.
      {"overlapping extents",
       4 * Block,
       {{0, 2 * Block}, {Block, Block}, {Block, 2 * Block}},
       {{3 * Block, 4 * Block}}},
  };
  for (const UnheldCase& c : cases) {
    SCOPED_TRACE(c.Name);
    UnheldStretches stretches(c.End);
    for (const Extent& extent : c.Held)
      stretches.Held(extent.Start, extent.Length);
    EXPECT_EQ(stretches.Take(), c.Expect);
  }
}

}  // namespace

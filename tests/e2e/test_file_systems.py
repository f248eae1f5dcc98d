"""A nearly full disk on the file systems nelvo meets, made for real: ext4,
tmpfs, XFS with a reflinked copy, and btrfs, which copies on write. A repair
whose blocks the disk cannot give is refused before a byte changes: the
file keeps its bytes, its length, its blocks and its times, and is reported
with the system's text for a full disk, not counted. A repair that fits is
done. Each case runs once without -t and once with it."""

import errno
import os
import subprocess
import unittest

import target as targets
from file_systems import MiB, free_bytes, leave_free, mount
from fixtures import repaired
from harness import Scratch
from report import DEFAULT_MASKS, any_order, failed, folder, replaced, summary

FREE = 2 * MiB


def text(line: bytes, size: int) -> bytes:
    return line * (size // len(line))


# What each file needs: fits.txt its few new bytes; long.txt a little more
# than it has (or, copied on write, all of it again: more than is free);
# grows.txt a third more, which is more than is free; sparse.txt has data at
# both ends of a hole of 4 MiB that its repair has to fill; copy.txt shares
# its blocks with orig.bin, a reflinked copy whose repair must unshare them;
# padded.txt has a hole of 4 MiB before a short tail whose repair stays in
# its last block, and more blocks reserved past its end than the hole
# spans, so that by the count of its blocks it would seem to hold them all.
FILES = {
    "fits.txt": text(b"ab\r", 64 << 10),
    "long.txt": text(b"x" * 30 + b"\r", 4 * MiB),
    "grows.txt": text(b"ab\r", 9 * MiB),
}
SPARSE_END = text(b"ab\r", 8 << 10)
HOLE = 4 * MiB
PADDED_TAIL = b"ab\r" + b"x" * 100
PADDING = 5 * MiB


class NearlyFullDisk(unittest.TestCase):

    def setUp(self):
        targets.require("lengthening_reserves_blocks")

    def run_on(self, kind: str, refused: tuple, reflinked: bool = False):
        for args in ((), ("-t",)):
            with self.subTest(args=args):
                self.run_once(kind, args, refused, reflinked)

    def run_once(self, kind, args, refused, reflinked):
        scratch = Scratch(self)
        mount_point = mount(scratch, "fs", kind)
        files = dict(FILES)
        for name, data in files.items():
            scratch.add("fs/" + name, data)
        sparse = SPARSE_END + bytes(HOLE) + SPARSE_END
        with open(os.path.join(mount_point, "sparse.txt"), "wb") as f:
            f.write(SPARSE_END)
            f.seek(HOLE, os.SEEK_CUR)
            f.write(SPARSE_END)
        files["sparse.txt"] = sparse
        padded = os.path.join(mount_point, "padded.txt")
        with open(padded, "wb") as f:
            f.seek(HOLE)
            f.write(PADDED_TAIL)
        subprocess.run(["fallocate", "--keep-size", "--offset",
                        str(HOLE + len(PADDED_TAIL)), "--length", str(PADDING),
                        padded], check=True)
        files["padded.txt"] = bytes(HOLE) + PADDED_TAIL
        if reflinked:
            scratch.add("fs/orig.bin", files["long.txt"])
            subprocess.run(["cp", "--reflink=always",
                            os.path.join(mount_point, "orig.bin"),
                            os.path.join(mount_point, "copy.txt")], check=True)
            files["copy.txt"] = files["long.txt"]
        leave_free(mount_point, FREE)
        free = free_bytes(mount_point)
        if not FREE // 2 <= free <= 2 * FREE:
            self.fail(f"{kind}: {free} bytes left free, not about {FREE}")
        scratch.age()
        blocks = {name: os.stat(os.path.join(mount_point, name)).st_blocks
                  for name in refused}

        result = scratch.run(args, cwd="fs")
        done = [name for name in files if name not in refused]
        scratch.check(
            result,
            [DEFAULT_MASKS, folder("fs"),
             any_order(*[failed(errno.ENOSPC, "fs/" + name) for name in refused],
                       *[replaced("fs/" + name) for name in done]),
             summary(len(done))],
            changes={"fs/" + name: repaired(files[name]) for name in done},
            keeps_times=bool(args))
        for name in refused:
            self.assertEqual(os.stat(os.path.join(mount_point, name)).st_blocks,
                             blocks[name], f"{kind}: {name} took blocks")
        # Neither a refused repair nor a done one leaves the disk fuller
        # than the done ones' few new bytes.
        os.sync()
        self.assertGreater(free_bytes(mount_point), free - MiB,
                           f"{kind}: the space free went")

    def test_ext4(self):
        self.run_on("ext4", refused=("grows.txt", "sparse.txt", "padded.txt"))

    def test_tmpfs(self):
        self.run_on("tmpfs", refused=("grows.txt", "sparse.txt", "padded.txt"))

    def test_xfs_reflinked_copy(self):
        self.run_on("xfs", refused=("grows.txt", "sparse.txt", "padded.txt", "copy.txt"),
                    reflinked=True)

    def test_btrfs(self):
        # Copy on write: every block written over needs a fresh one.
        self.run_on("btrfs", refused=("grows.txt", "sparse.txt", "padded.txt", "long.txt"))

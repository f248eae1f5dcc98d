"""The file systems nelvo meets, made for real.

A nearly full disk on ext4, tmpfs, XFS with a reflinked copy, and btrfs,
which copies on write: a repair whose blocks the disk cannot give is refused
before a byte changes: the file keeps its bytes, its length, its blocks and
its times, and is reported with the system's text for a full disk, not
counted. A repair that fits is done. Each case runs once without -t and
once with it.

A Windows disk under ntfs-3g, a USB stick's exFAT under exfat-fuse and a
NAS over sshfs: the repair, -t at each one's own time step, a nearly full
disk, and on sshfs a write the server refuses after the fact and a length
the client kept from before another client appended to the file."""

import errno
import os
import subprocess
import unittest

import target as targets
from file_systems import MiB, free_bytes, leave_free, mount, server_folder
from fixtures import CLEAN, FIXED, FIXED_INSIDE, LONE, LONE_INSIDE, repaired
from harness import Case, Scratch, add_cases
from report import (DEFAULT_MASKS, any_order, changed_while_read, failed, folder,
                    line, replaced, report_matches, summary)
from target import per_target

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


def nearly_fill(test, scratch, kind, disk, mount_point, refused):
    """Fills disk (the mount point, or an sshfs server's folder) until about
    FREE bytes are left free at mount_point, then ages the tree; gives the
    space free and the blocks each file in refused then takes."""
    leave_free(disk, FREE)
    free = free_bytes(mount_point)
    if not FREE // 2 <= free <= 2 * FREE:
        test.fail(f"{kind}: {free} bytes left free, not about {FREE}")
    scratch.age()
    blocks = {name: os.stat(os.path.join(mount_point, name)).st_blocks
              for name in refused}
    return free, blocks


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
        free, blocks = nearly_fill(self, scratch, kind, mount_point, mount_point,
                                   refused)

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


FUSE_AND_NETWORK = ("ntfs", "exfat", "sshfs")

# The step each keeps file times in, last access and last write, in
# nanoseconds, as the mount shows them: NTFS counts 100 ns; exfat-fuse
# writes whole seconds (the format's 10 ms field it leaves at zero, and its
# last-access time goes to the disk in 2 s steps); SFTP carries whole
# seconds.
TIME_STEPS = {"ntfs": (100, 100), "exfat": (10**9, 10**9), "sshfs": (10**9, 10**9)}


class FuseAndNetwork(unittest.TestCase):
    """The repair on each, its report and bytes exact; -t keeps both times
    at the file system's own step, the one the tree's old times were cut to
    when it was made."""

    pass


add_cases(FuseAndNetwork, [
    Case(kind + ("_with_t" if args else ""),
         {"fs/a.txt": LONE, "fs/clean.txt": CLEAN, "fs/sub/b.htm": LONE_INSIDE,
          "fs/sub/c.md": LONE},
         (DEFAULT_MASKS, folder("fs"), replaced("fs/a.txt"), folder("fs/sub"),
          replaced("fs/sub/b.htm"), summary(2)),
         args=args, cwd="fs", file_system=("fs", kind), time_steps=TIME_STEPS[kind],
         changes={"fs/a.txt": FIXED, "fs/sub/b.htm": FIXED_INSIDE},
         keeps_times=bool(args))
    for kind in FUSE_AND_NETWORK for args in ((), ("-t",))])


class NearlyFullFuseDisk(unittest.TestCase):
    """nelvo can reserve no blocks on a FUSE file system, nor tell how it
    writes over a file's blocks: a repair is made only where the space free
    holds the whole repaired file, and refused otherwise, before a byte
    changes, with the system's text for a full disk. On sshfs the space is
    the server's. nelvo.exe under Wine lengthens with a plain SetEndOfFile
    and writes: a repair that does not fit fails part-way and is put back,
    its last-write time moved, with the system's text for what failed. Where
    the new length is left a hole (ntfs-3g), nelvo.exe holds the file to the
    room of its whole new content, as the Linux build holds every file here,
    and undoes the lengthening: refused, its last-write time as it was."""

    FILES = {
        "fits.txt": text(b"ab\r", 64 << 10),
        "whole.txt": text(b"x" * 60 + b"\r", MiB),
        "long.txt": text(b"x" * 30 + b"\r", 4 * MiB),
        "grows.txt": text(b"ab\r", 9 * MiB),
    }
    REFUSED = {"posix": ("long.txt", "grows.txt"), "wine": ("grows.txt",)}
    LENGTHENED_WITH_A_HOLE = ("ntfs",)

    def run_on(self, kind):
        for args in ((), ("-t",)):
            with self.subTest(args=args):
                scratch = Scratch(self)
                mount_point = mount(scratch, "fs", kind)
                for name, data in self.FILES.items():
                    scratch.add("fs/" + name, data)
                refused = per_target(**self.REFUSED)
                put_back = per_target(posix=False, wine=True)
                if put_back and kind in self.LENGTHENED_WITH_A_HOLE:
                    refused, put_back = self.REFUSED["posix"], False
                disk = server_folder(scratch, "fs") if kind == "sshfs" else mount_point
                free, blocks = nearly_fill(self, scratch, kind, disk, mount_point,
                                           refused)
                result = scratch.run(args, cwd="fs")
                done = [name for name in self.FILES if name not in refused]
                scratch.check(
                    result,
                    [DEFAULT_MASKS, folder("fs"),
                     any_order(*[failed(errno.ENOSPC, "fs/" + name) for name in refused],
                               *[replaced("fs/" + name) for name in done]),
                     summary(len(done))],
                    changes={"fs/" + name: repaired(self.FILES[name]) for name in done},
                    keeps_times=bool(args),
                    marked_modified=["fs/" + name for name in refused] if put_back else ())
                for name in () if put_back else refused:
                    self.assertEqual(os.stat(os.path.join(mount_point, name)).st_blocks,
                                     blocks[name], f"{kind}: {name} took blocks")
                self.assertGreater(free_bytes(mount_point), free - MiB,
                                   f"{kind}: the space free went")

    def test_ntfs(self):
        self.run_on("ntfs")

    def test_exfat(self):
        self.run_on("exfat")

    def test_sshfs(self):
        self.run_on("sshfs")


class RefusedByTheSshfsServer(unittest.TestCase):
    """sshfs sends a write on and learns only later that the server refused
    it (here: past the server's file-size limit, as past a full quota, which
    the space free does not show). nelvo has it take the writes while the
    file is open: the refused file is put back and reported with the error
    sshfs gives, never left half repaired, and the run goes on."""

    LIMIT = 64 << 10
    BIG = b"x" * 60000 + b"\r" * 3000 + b"y" * 100  # repaired, past LIMIT

    def test_put_back_and_reported(self):
        for args in ((), ("-t",)):
            with self.subTest(args=args):
                scratch = Scratch(self)
                mount(scratch, "fs", "sshfs", server_file_size_limit=self.LIMIT)
                scratch.build({"fs/big.txt": self.BIG, "fs/small.txt": LONE})
                result = scratch.run(args, cwd="fs")
                scratch.check(result, [DEFAULT_MASKS, folder("fs"),
                                       any_order(failed(errno.EIO, "fs/big.txt"),
                                                 replaced("fs/small.txt")),
                                       summary(1)],
                              changes={"fs/small.txt": FIXED}, keeps_times=bool(args),
                              marked_modified=() if args else ("fs/big.txt",))
                with open(os.path.join(server_folder(scratch, "fs"), "big.txt"), "rb") as f:
                    self.assertEqual(f.read(), self.BIG, "the server's file changed")


class StaleLengthOnSshfs(unittest.TestCase):
    """sshfs keeps the length it has seen of a file for as long as its
    caches last, and its reads stop there. Another client appends to the
    file on the server; nelvo in the mount is given the old length. The
    file is then left exactly as the server has it and reported as changed
    while being read, or, should sshfs show the true length after all,
    repaired whole: one of the two, with its report. nelvo-check reports
    it the same way."""

    # Caches that outlast the case, so that the old length is the one shown.
    OPTIONS = ("-o", "attr_timeout=600,entry_timeout=600,cache_timeout=600")
    APPENDED = b"three\rfour"

    def test_appended_on_the_server(self):
        for check in (False, True):
            with self.subTest(check=check):
                self.run_once(check)

    def run_once(self, check):
        scratch = Scratch(self)
        mount_point = mount(scratch, "fs", "sshfs", sshfs_options=self.OPTIONS)
        scratch.build({"fs/log.txt": LONE})
        shown = os.path.join(mount_point, "log.txt")
        on_server = os.path.join(server_folder(scratch, "fs"), "log.txt")
        seen = os.stat(shown).st_size
        with open(on_server, "ab") as f:
            f.write(self.APPENDED)
        now = LONE + self.APPENDED
        if (seen, os.stat(shown).st_size, os.path.getsize(on_server)) != (
                len(LONE), len(LONE), len(now)):
            self.fail(f"sshfs shows {os.stat(shown).st_size} bytes, not the old "
                      f"length {len(LONE)} of a file now {len(now)} bytes long")

        result = scratch.run(cwd="fs", check=check)
        with open(on_server, "rb") as f:
            left = f.read()
        tgt = targets.current()
        left_alone = [DEFAULT_MASKS, folder("fs"), changed_while_read("fs/log.txt"),
                      line("0 files need repair.") if check else summary(0)]
        whole = [DEFAULT_MASKS, folder("fs"),
                 line("needs repair: ", folder("fs/log.txt").pieces[0]) if check
                 else replaced("fs/log.txt"),
                 line("1 files need repair.") if check else summary(1)]
        was_left, diff_left = report_matches(left_alone, result.stdout, scratch.root, tgt)
        was_whole, diff_whole = report_matches(whole, result.stdout, scratch.root, tgt)
        self.assertTrue(was_left or was_whole,
                        "neither left alone nor repaired whole:\n" + diff_left)
        self.assertEqual(result.stderr, b"")
        if was_left:
            self.assertEqual((left, result.status), (now, 2 if check else 0))
        else:
            self.assertEqual((left, result.status),
                             (now if check else repaired(now), 1 if check else 0))

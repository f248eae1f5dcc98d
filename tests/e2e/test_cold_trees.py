"""Files that wait for the disk: on one processor nelvo does its files on
the walk's thread until it sees them wait, then hands them to threads, and
that changes nothing a user can see: the report, the bytes and times it
leaves, the special files it never opens, and a run stopped by Ctrl-C are
what they would be on one thread.

The trees here have their bytes pushed out of the system's cache first, and
every open of the walk's own thread waits a millisecond (the faults
library), so that the walk sees its files wait on any file system, tmpfs
too; a watch on every open shows which thread opened what. Each run keeps
to one processor, with its waits shown as they are.
"""

import os
import stat
import subprocess
import unittest

import fixtures
import target as targets
from harness import (OLD_ACCESS_NS, OLD_WRITE_NS, Device, Fifo, File, Link, Scratch,
                     Socket, interrupted_after_first_rewrite)
from report import any_order, folder, masks, replaced, skip_attribute, summary

# Files of a few pages, each read a wait of its own on a cold disk.
LONE = fixtures.LONE + b"x" * 3000
FIXED = fixtures.FIXED + b"x" * 3000


def push_out_of_cache(scratch: Scratch) -> None:
    """Writes the tree's files out and drops their pages from the cache,
    their last-access times untouched."""
    os.sync()
    for rel, st, at, name in scratch._walk():
        if not stat.S_ISREG(st.st_mode):
            continue
        fd = os.open(name, os.O_RDONLY | os.O_NOATIME, dir_fd=at)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def one_processor_command(command: list) -> list:
    """command kept to one processor, as a machine of one would run it."""
    return ["taskset", "-c", str(min(os.sched_getaffinity(0)))] + command


def watched_opens(test: unittest.TestCase, scratch: Scratch, slow_walk: bool):
    """The log of a watch on nelvo's opens, and the environment that asks
    for it, the run's processors left to the caller. The log is there
    already, for any user to append to."""
    targets.require("thread_waits")
    environment = targets.current().watching_opens_environment(
        scratch.root + ".opens", slow_walk)
    environment["NELVO_KEEP_PROCESSORS"] = "1"
    log = environment["NELVO_WATCH_OPENS"]
    fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    os.fchmod(fd, 0o666)
    os.close(fd)
    test.addCleanup(os.unlink, log)
    return log, environment


def read_log(path: str):
    """The watch's lines as (thread, kind, access, path)."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return [tuple(os.fsdecode(part) for part in line.split(b" ", 3))
                for line in f.read().splitlines()]


class OpensWatched(unittest.TestCase):
    """On one processor, with the walk's opens waiting."""

    def watch(self, scratch: Scratch, slow_walk: bool = True):
        return watched_opens(self, scratch, slow_walk)

    def test_watch_sees_a_fifo_opened(self):
        # The watch itself, on a program that does open a FIFO: without
        # this, an empty log below could mean a watch that sees nothing.
        scratch = Scratch(self)
        scratch.build({"p.txt": Fifo()})
        log, environment = self.watch(scratch, slow_walk=False)
        subprocess.run(
            ["python3", "-c",
             "import os; os.close(os.open('p.txt', os.O_RDONLY | os.O_NONBLOCK))"],
            cwd=scratch.root, env={**os.environ, **environment}, check=True)
        self.assertIn(("main", "fifo", "r", scratch.path("p.txt")),
                      read_log(log))

    def test_special_files_never_opened(self):
        scratch = Scratch(self)
        folders = [f"d{i:02}" for i in range(12)]
        tree = {"target.txt": LONE}
        specials = {"pipe.txt": Fifo(), "sock.txt": Socket(),
                    "link.txt": Link("../target.txt")}
        if os.geteuid() == 0:
            specials["null.txt"] = Device()
        for d in folders:
            tree.update({f"{d}/f{j:02}.txt": LONE for j in range(30)})
            tree.update({f"{d}/{name}": entry for name, entry in specials.items()})
        scratch.build(tree)
        push_out_of_cache(scratch)
        log, environment = self.watch(scratch)
        result = scratch.run(["-m=*.txt"], environment=environment,
                             one_processor=True)
        scratch.check(result, [
            masks("*.txt"), folder(),
            any_order(replaced("target.txt")),
            any_order(*[[folder(d),
                         any_order(*[skip_attribute(n) for n in specials]),
                         any_order(*[replaced(f"{d}/f{j:02}.txt")
                                     for j in range(30)])]
                        for d in folders]),
            summary(1 + 30 * len(folders))],
            changes={**{"target.txt": FIXED},
                     **{f"{d}/f{j:02}.txt": FIXED
                        for d in folders for j in range(30)}})
        opens = read_log(log)
        on_threads = [o for o in opens if o[0] == "other" and o[1] == "file"]
        self.assertTrue(on_threads, "the walk did every file itself: it never "
                                    "saw them wait, so nothing is shown")
        self.assertEqual([o for o in opens if o[1] not in ("file", "folder")], [],
                         "a link, FIFO, socket or device was opened")

    def test_files_that_never_wait_stay_on_the_walk(self):
        # The other way round: a tree in the cache, nothing slowed, is done
        # on the walk's own thread, as one processor does it best.
        targets.require("thread_waits")
        scratch = Scratch(self)
        folders = [f"d{i:02}" for i in range(6)]
        scratch.build({f"{d}/f{j:02}.txt": FIXED for d in folders for j in range(30)})
        log, environment = self.watch(scratch, slow_walk=False)
        result = scratch.run(["-m=*.txt"], environment=environment,
                             one_processor=True)
        scratch.check(result, [masks("*.txt"), folder(),
                               any_order(*[folder(d) for d in folders]),
                               summary(0)],
                      changes={})
        files = [o for o in read_log(log) if o[1] == "file"]
        self.assertEqual(len(files), 30 * len(folders))
        self.assertEqual([o for o in files if o[0] != "main"], [],
                         "files that never waited were done on other threads")

    def test_same_report_bytes_and_times_with_t(self):
        scratch = Scratch(self)
        tree = {}
        changes = {}
        for i in range(8):
            for j in range(25):
                rel = f"d{i}/sub/f{j:02}.htm"
                tree[rel] = LONE if j % 2 else FIXED
                if j % 2:
                    changes[rel] = FIXED
                tree[f"d{i}/other{j:02}.c"] = LONE
        scratch.build(tree)
        push_out_of_cache(scratch)
        _, environment = self.watch(scratch)
        result = scratch.run(["-t"], environment=environment, one_processor=True)
        scratch.check(result, [
            masks("*.txt", "*.htm", "*.html"), folder(),
            any_order(*[[folder(f"d{i}"), folder(f"d{i}/sub"),
                         any_order(*[replaced(rel) for rel in sorted(changes)
                                     if rel.startswith(f"d{i}/")])]
                        for i in range(8)]),
            summary(len(changes))], changes=changes, keeps_times=True)


class InterruptedOnThreads(unittest.TestCase):
    """Ctrl-C early in a run whose files went to threads on one processor:
    the files no thread came to keep their bytes and both their times."""

    FOLDERS, FILES, CLEAN = 20, 60, 3

    def interrupted_run(self, scratch: Scratch, unprivileged: bool):
        tgt = targets.current()
        log, environment = watched_opens(self, scratch, True)
        command = one_processor_command(tgt.command([]))
        if unprivileged:
            command = tgt.unprivileged(command)
            if command is None:
                self.skipTest("cannot run as an unprivileged user here")
        result = interrupted_after_first_rewrite(
            command, scratch.root, {**tgt.environment(), **environment})
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.status, tgt.interrupted_status)
        return result.stdout, read_log(log)

    def check_unreached_kept(self, unprivileged: bool):
        scratch = Scratch(self)
        if unprivileged:
            os.chmod(scratch.root, 0o755)
        if not scratch.reads_move_access_time():
            self.skipTest("reading a file does not move its last-access time here")
        # Writable by the unprivileged user, owned by root: its opens may
        # not ask to keep the last-access time, so a file read at all shows.
        # The first folders need nothing: their files are done on the walk's
        # thread until it sees them wait, and the interrupt comes with the
        # first file rewritten, on a thread.
        built = {f"d{i:02}/f{j:02}.txt": FIXED if i < self.CLEAN else LONE
                 for i in range(self.FOLDERS) for j in range(self.FILES)}
        scratch.build({rel: File(data, 0o666) for rel, data in built.items()})
        push_out_of_cache(scratch)
        report, opens = self.interrupted_run(scratch, unprivileged)
        opened = {path for _, kind, _, path in opens if kind == "file"}
        on_threads = {path for thread, kind, _, path in opens
                      if thread == "other" and kind == "file"}
        after = scratch.snapshot()
        unreached = [rel for rel, state in after.items()
                     if state.kind == "file" and scratch.path(rel) not in opened]
        self.assertTrue(unreached, "the run ended before the interrupt came")
        self.assertTrue(on_threads, "no file went to a thread before the "
                                    "interrupt, so nothing is shown")
        for rel in unreached:
            state = after[rel]
            self.assertEqual(state.data, built[rel], f"{rel} changed")
            self.assertEqual((state.access_ns, state.write_ns),
                             (OLD_ACCESS_NS, OLD_WRITE_NS),
                             f"{rel}: a time moved, and the walk never came to it")
        self.assertNotRegex(report, rb"replaced \d+ files\.",
                            "a summary line after the interrupt")

    def test_as_owner(self):
        self.check_unreached_kept(unprivileged=False)

    def test_as_another_user(self):
        if os.geteuid() != 0:
            self.skipTest("a user other than the files' owner needs root to set up")
        self.check_unreached_kept(unprivileged=True)


if __name__ == "__main__":
    unittest.main()

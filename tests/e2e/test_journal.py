"""The undo journal: whole after a run stopped where it cannot catch it.

A run killed outright (kill -9, the out-of-memory killer) leaves the files
it was writing part-written; before anything else the next run puts each
of them back from the journal and names it, then repairs it with the rest.
A file whose entry cannot be made is not written: reported with the
system's text, left as it is. nelvo-check changes nothing, and says when a
journal waits."""

import contextlib
import errno
import os
import random
import shutil
import subprocess
import time
import pwd
import unittest

import target as targets
from fixtures import CLEAN, LONE, repaired
from harness import Result, Scratch
from report import (DEFAULT_MASKS, any_order, failed, folder, replaced,
                    summary)
from safety_tools import read_file

RESTORED = b"restored after an interrupted run: "
BIG = 8 << 20


def kill_tree() -> dict:
    """Many small dirty files across folders, a few clean ones, and two of
    8 MiB of nothing but CRs, which take long enough to write (and to
    journal) that a kill often lands in the middle."""
    tree = {}
    for i in range(6):
        for j in range(40):
            tree[f"d{i}/f{j:02}.txt"] = LONE * (1 + (i * 7 + j) % 60)
        tree[f"d{i}/clean.txt"] = CLEAN
    for k in range(2):
        tree[f"big{k}.txt"] = b"\r" * BIG
    return tree


class KilledOutright(unittest.TestCase):

    KILLS = 30

    @staticmethod
    def start(tgt, scratch):
        return subprocess.Popen(tgt.command([]), cwd=scratch.root,
                                env=tgt.environment(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    @staticmethod
    def journal_begun(tgt, run, least: int = 1) -> bool:
        """Waits until a journal in the user's folder holds `least` bytes,
        while the run lives."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and run.poll() is None:
            for where in tgt.journal_folders():
                with contextlib.suppress(OSError):
                    if any(name.endswith(".journal") and
                           os.path.getsize(os.path.join(where, name)) >= least
                           for name in os.listdir(where)):
                        return True
            time.sleep(0.001)
        return False

    @staticmethod
    def lengthened(run, paths) -> None:
        """Waits until one of the files at paths is longer than BIG, while
        the run lives."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and run.poll() is None:
            with contextlib.suppress(OSError):
                if any(os.path.getsize(path) > BIG for path in paths):
                    return
            time.sleep(0.0005)

    def test_next_run_puts_back_what_a_kill_left(self):
        """kill -9 at random moments, threads writing: after the next run
        every file is exactly repaired, and every file the kill left
        neither as it was nor repaired is named by that run as put back."""
        targets.require("killed_outright")
        tgt = targets.current()
        rng = random.Random(20270105)
        tree = kill_tree()
        # The kills come at moments over the part of a run that writes, as
        # this machine takes it: from its first journal entry (under Wine
        # most of a run is Wine starting) to its end.
        whole = Scratch(self)
        whole.build(tree)
        run = self.start(tgt, whole)
        self.assertTrue(self.journal_begun(tgt, run), "no journal was written")
        began = time.monotonic()
        self.assertEqual(run.wait(), 0)
        length = time.monotonic() - began
        part_written = 0
        # Wine takes many times as long a file: fewer kills there.
        for kill in range(max(8, self.KILLS // tgt.large_tree_divisor)):
            scratch = Scratch(self)
            scratch.build(tree)
            run = self.start(tgt, scratch)
            if kill % 2:
                # Any moment of the writing part.
                self.journal_begun(tgt, run)
                time.sleep(rng.uniform(0.0, length))
            else:
                # As a large file's write begins, once it is lengthened: a
                # kill at a moment chosen over the whole run mostly meets
                # the small files, whose writes are short, or the syncs.
                self.lengthened(run, [scratch.path(f"big{k}.txt") for k in (0, 1)])
                time.sleep(rng.uniform(0.0, 0.005))
            run.kill()
            run.wait()
            left = [rel for rel, data in tree.items()
                    if read_file(scratch.path(rel)) not in (data, repaired(data))]
            part_written += len(left)
            result = scratch.run([])
            self.assertEqual((result.stderr, result.status), (b"", 0), kill)
            lines = result.stdout.splitlines()
            named = {line[len(RESTORED):] for line in lines
                     if line.startswith(RESTORED)}
            shown = tgt.show_path(scratch.root).encode()
            for rel in left:
                path = shown + (tgt.path_separator + rel.replace(
                    "/", tgt.path_separator)).encode()
                self.assertIn(path, named, f"kill {kill}: {rel} not put back")
            # Nothing but the put-back lines comes before the mask line.
            mask_at = lines.index(DEFAULT_MASKS_LINE)
            self.assertEqual(len(named), mask_at, f"kill {kill}: {lines[:mask_at]}")
            for rel, data in tree.items():
                self.assertEqual(read_file(scratch.path(rel)), repaired(data),
                                 f"kill {kill}: {rel}")
        # Else the kills never came in a write, and the case shows nothing.
        self.assertGreater(part_written, 0, "no kill left a file part-written")


DEFAULT_MASKS_LINE = b"file mask: *.txt;*.htm;*.html;"


class JournalFolderRefused(unittest.TestCase):
    """A user with no home (nobody) has the journal in /var/tmp/nelvo-UID:
    where that is another user's, or a link, no journal can be made, and
    no file is written: each is reported with the system's text, and the
    run goes on."""

    def run_with_folder(self, make):
        targets.require("journal_as_nobody")
        if os.geteuid() != 0:
            raise unittest.SkipTest("not root: cannot make another user's "
                                    "journal folder")
        user = pwd.getpwnam("nobody")
        folder = f"/var/tmp/nelvo-{user.pw_uid}"
        aside = folder + ".e2e-aside"
        if os.path.lexists(folder):
            os.rename(folder, aside)
        self.addCleanup(lambda: os.path.lexists(aside) and os.rename(aside, folder))
        make(folder)
        self.addCleanup(lambda: (shutil.rmtree(folder) if os.path.isdir(folder)
                                 and not os.path.islink(folder)
                                 else os.unlink(folder)))
        scratch = Scratch(self)
        scratch.build({"a.txt": LONE, "clean.txt": CLEAN, "sub/b.htm": LONE})
        for rel in ("", "a.txt", "clean.txt", "sub", "sub/b.htm"):
            os.chown(scratch.path(rel), user.pw_uid, user.pw_gid)
        return scratch, scratch.run([], unprivileged=True)

    def test_another_users_folder(self):
        scratch, result = self.run_with_folder(lambda f: os.mkdir(f, 0o700))
        scratch.check(result, [DEFAULT_MASKS, folder(),
                               failed(errno.EACCES, "a.txt"), folder("sub"),
                               failed(errno.EACCES, "sub/b.htm"), summary(0)])

    def test_a_link_in_its_place(self):
        elsewhere = Scratch(self)
        os.chmod(elsewhere.root, 0o777)
        scratch, result = self.run_with_folder(
            lambda f: os.symlink(elsewhere.root, f))
        scratch.check(result, [DEFAULT_MASKS, folder(),
                               failed(errno.ENOTDIR, "a.txt"), folder("sub"),
                               failed(errno.ENOTDIR, "sub/b.htm"), summary(0)])
        self.assertEqual(os.listdir(elsewhere.root), [])


class JournalDiskFull(unittest.TestCase):

    def test_a_file_whose_entry_does_not_fit_is_left(self):
        """The journal's disk full: a file whose entry does not fit is not
        written, and is reported with the system's text; one whose entry
        fits is repaired. Run in a mount namespace of its own, its journal
        folder a tmpfs of 256 KiB."""
        targets.require("journal_as_nobody")
        unshare = shutil.which("unshare")
        if os.geteuid() != 0 or not unshare:
            raise unittest.SkipTest("not root, or no unshare: cannot give "
                                    "the run a journal folder of its own")
        journals = targets.current().journal_folders()[0]
        os.makedirs(journals, mode=0o700, exist_ok=True)
        scratch = Scratch(self)
        big = b"\r" * (1 << 20)
        scratch.build({"big.txt": big, "small.txt": LONE})
        mount = (f"mount -t tmpfs -o size=256k,mode=0700 nelvo-journal "
                 f"'{journals}' && exec \"$@\"")
        tgt = targets.current()
        done = subprocess.run([unshare, "--mount", "--propagation", "private",
                               "sh", "-c", mount, "sh", *tgt.command([])],
                              cwd=scratch.root, env=tgt.environment(),
                              capture_output=True, timeout=60)
        scratch.check(Result(done.stdout, done.stderr, done.returncode),
                      [DEFAULT_MASKS, folder(),
                       any_order(failed(errno.ENOSPC, "big.txt"),
                                 replaced("small.txt")), summary(1)],
                      changes={"small.txt": repaired(LONE)})


class CheckSaysAJournalWaits(unittest.TestCase):

    def test_check_names_it_and_fails(self):
        """A run killed in the middle of a file leaves its journal:
        nelvo-check says so and exits 2, and puts nothing back; nelvo then
        does."""
        targets.require("killed_outright")
        tgt = targets.current()
        scratch = Scratch(self)
        scratch.build({"big.txt": b"\r" * (16 << 20)})
        run = subprocess.Popen(tgt.command([]), cwd=scratch.root,
                               env=tgt.environment(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        # The file's entry takes its whole 16 MiB: the kill comes during it
        # or the write after it, long before the end.
        deadline = time.time() + 10
        while time.time() < deadline and not any(
                os.path.getsize(os.path.join(where, name)) > (1 << 20)
                for where in tgt.journal_folders() if os.path.isdir(where)
                for name in os.listdir(where)):
            time.sleep(0.005)
        run.kill()
        run.wait()
        before = read_file(scratch.path("big.txt"))
        check = scratch.run([], check=True)
        self.assertEqual(check.status, 2)
        self.assertIn(b"an interrupted run's files wait to be put back: run nelvo",
                      check.stdout.splitlines()[0])
        self.assertEqual(read_file(scratch.path("big.txt")), before)
        result = scratch.run([])
        self.assertEqual((result.stderr, result.status), (b"", 0))
        self.assertEqual(read_file(scratch.path("big.txt")),
                         b"\r\n" * (16 << 20))
        self.assertEqual(scratch.run([], check=True).status, 0)

"""Nothing lost, whatever happens around a run: interrupts at random moments,
several runs at once, a writer appending under a lock, memory held back,
folders and files pulled away during the walk, a file that cannot be read.

Each case checks the bytes of every file afterwards (exactly as it was, or
exactly repaired), the exit status, an empty standard error, and that every
line of the report is true for what happened."""

import errno
import os
import random
import re
import signal
import subprocess
import time
import unittest

import target as targets
from fixtures import FIXED_INSIDE, LONE_INSIDE, dirty_text, large_dirty, repaired
from harness import OLD_ACCESS_NS, OLD_WRITE_NS, Folder, Scratch
from report import (DEFAULT_MASKS, Path, Report, any_order, failed, folder, line,
                    masks, pre_order_problems, replaced, report_matches, shown,
                    summary)
from safety_tools import (LiveRun, limit_address_space, locked_append,
                          log_among_busy_files, read_file,
                          run_to_end, write_files)
from target import per_target

SEED = 20261220


def needs_repair(rel: str):
    return line("needs repair: ", Path(rel))


def tree_problems(root, originals, replaced_paths):
    """Each file exactly as it was or exactly repaired, and repaired exactly
    when the report says so."""
    problems = []
    replaced_paths = set(replaced_paths)
    for rel, data in sorted(originals.items()):
        path = os.path.join(root, rel)
        now = read_file(path)
        said = shown(path) in replaced_paths
        if now == repaired(data) and now != data:
            if not said:
                problems.append(f"{rel}: repaired, but no 'replaced:' line says so")
        elif now == data:
            if said:
                problems.append(f"{rel}: a 'replaced:' line, but the file is as it was")
        else:
            problems.append(f"{rel}: damaged: {len(data)} bytes became {len(now)}, "
                            f"neither the original nor the repair")
    known = {shown(os.path.join(root, rel)) for rel in originals}
    for path in replaced_paths - known:
        problems.append(f"'replaced:' line for a file the case did not make: {path!r}")
    return problems


class Interrupts(unittest.TestCase):
    """SIGINT, SIGTERM and SIGHUP at many moments of a run over large dirty
    files: each file is left exactly as it was or exactly repaired, the
    report shows each rewrite that was made and no other, and the run ends
    as the signal would have ended it."""

    FOLDERS = ("", "a", "a/b", "c")
    TRIALS_PER_SIGNAL = 6

    def make_tree(self, rng):
        files = {}
        for f in self.FOLDERS:
            # Large enough that a good part of each run is spent inside a
            # write, where a signal that killed nelvo would cut a file short.
            for i in range(4):
                rel = os.path.join(f, f"big{i}.txt")
                files[rel] = large_dirty(rng, rng.randrange(2 << 20, 8 << 20))
            files[os.path.join(f, "clean.txt")] = b"fine\r\n" * 1000
        return files

    def test_interrupted_run_leaves_every_file_whole(self):
        targets.require("posix_signals")
        rng = random.Random(SEED)
        scratch = Scratch(self)
        root = scratch.root
        originals = self.make_tree(rng)
        dirty = [rel for rel, data in originals.items() if repaired(data) != data]
        # Lines of a whole run: the mask line, a line per folder and per
        # rewrite, the summary.
        whole_run = 1 + len(self.FOLDERS) + len(dirty) + 1
        interrupted = 0
        for trial in range(3 * self.TRIALS_PER_SIGNAL):
            signum = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)[trial % 3]
            write_files(root, originals)
            run = LiveRun(root)
            # A moment: after some line of the report, and a little later.
            self.assertTrue(run.wait_for_lines(rng.randrange(1, whole_run - 1)),
                            "the run ended before the moment chosen")
            # Not a measurement: only a moment somewhere inside the work on
            # the next file or two (reading, repairing, writing).
            time.sleep(rng.uniform(0, 0.03))
            if rng.random() < 0.5:
                run.stop()  # the signal waits for nelvo to go on
            run.send(signum)
            report, stderr, status = run.finish()
            context = f"trial {trial}, signal {signum}, in {root}"
            self.assertEqual(stderr, b"", context)
            self.assertTrue(report.complete, context)
            self.assertEqual(report.lines[0], b"file mask: *.txt;*.htm;*.html;",
                             context)
            self.assertEqual(report.lines[1], shown(root), context)
            if status == -signum:
                interrupted += 1
                self.assertIsNone(report.summary(),
                                  f"{context}: an interrupted run has no summary")
            else:
                # The signal came after the walk: the run ended as usual.
                self.assertEqual(status, 0, context)
                self.assertEqual(report.summary(), len(report.replaced()), context)
            self.assertEqual(len(report.replaced()), len(set(report.replaced())))
            self.assertEqual(pre_order_problems(report, root, self.FOLDERS), [],
                             context)
            others = [l for l in report.lines[1:]
                      if not l.startswith(b"replaced") and l not in
                      {shown(os.path.join(root, f) if f else root) for f in self.FOLDERS}]
            self.assertEqual(others, [], f"{context}: lines of no rewrite or folder")
            self.assertEqual(tree_problems(root, originals, report.replaced()), [],
                             context)

            # The next run finds the rest, and only the rest, to repair.
            done = set(report.replaced())
            again, stderr, status = run_to_end(root)
            self.assertEqual((stderr, status), (b"", 0), context)
            self.assertEqual(
                set(again.replaced()),
                {shown(os.path.join(root, rel)) for rel in dirty} - done, context)
            for rel, data in originals.items():
                self.assertEqual(read_file(os.path.join(root, rel)),
                                 repaired(data), f"{context}: {rel}")
        # A run that always finished first would have tested nothing.
        self.assertGreater(interrupted, 0, "no run was interrupted")


class ConcurrentRuns(unittest.TestCase):
    """Several runs started at once on one tree: each file is repaired by
    exactly one of them, the others find it held or already fine."""

    RUNS = 4
    ROUNDS = 4

    def test_runs_at_once_repair_each_file_once(self):
        rng = random.Random(SEED + 1)
        scratch = Scratch(self)
        root = scratch.root
        folders = ("", "x", "x/y", "z")
        originals = {}
        for f in folders:
            for i in range(8):
                size = rng.choice((4 << 10, 256 << 10, 1 << 20))
                originals[os.path.join(f, f"f{i}.txt")] = large_dirty(rng, size)
            originals[os.path.join(f, "clean.htm")] = b"ok\r\n" * 5000
        dirty = {shown(os.path.join(root, rel)) for rel, data in originals.items()
                 if repaired(data) != data}
        every = {shown(os.path.join(root, rel)) for rel in originals}
        folder_lines = {shown(os.path.join(root, f) if f else root) for f in folders}
        tgt = targets.current()
        # The system's text for a file another run holds, as a pattern; on
        # Windows it brings its own line end (it is compared by its shape).
        held_text = tgt.system_text(errno.EAGAIN)[0]
        for round_ in range(self.ROUNDS):
            write_files(root, originals)
            runs = [subprocess.Popen(tgt.command([]), cwd=root, env=tgt.environment(),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                    for _ in range(self.RUNS)]
            outcomes = [run.communicate(timeout=300) + (run.returncode,) for run in runs]
            replaced_by = []
            for n, (stdout, stderr, status) in enumerate(outcomes):
                context = f"round {round_}, run {n}, in {root}"
                # A failure report on the one line the rest of its report has.
                held = re.compile(b"(?:" + held_text + b") : ")
                report = Report(held.sub(b"HELD : ", stdout))
                self.assertEqual((stderr, status), (b"", 0), context)
                self.assertTrue(report.complete, context)
                self.assertEqual(report.lines[0], b"file mask: *.txt;*.htm;*.html;")
                mine = report.replaced()
                self.assertEqual(report.summary(), len(mine), context)
                self.assertEqual(pre_order_problems(report, root, folders), [], context)
                self.assertEqual({l for l in report.lines if l in folder_lines},
                                 folder_lines, f"{context}: every folder walked")
                for line in report.lines[1:-1]:
                    if line in folder_lines or line.startswith(b"replaced: "):
                        continue
                    # The only failure: a file another run holds at that moment.
                    self.assertTrue(line.startswith(b"HELD : ") and
                                    line[len(b"HELD : "):] in every,
                                    f"{context}: unexpected line {line!r}")
                replaced_by.extend(mine)
            self.assertEqual(sorted(replaced_by), sorted(dirty),
                             f"round {round_}: each dirty file rewritten by exactly one run")
            for rel, data in originals.items():
                self.assertEqual(read_file(os.path.join(root, rel)), repaired(data),
                                 f"round {round_}: {rel}")


class LockingWriter(unittest.TestCase):
    """A program appends to a file under flock while nelvo runs, again and
    again: not one appended byte is lost, and each run either rewrites the
    file with everything it held or reports it held."""

    def test_appends_under_flock_survive_runs(self):
        targets.require("flock_writer")
        rng = random.Random(SEED + 2)
        scratch = Scratch(self)
        root = scratch.root
        log, first = log_among_busy_files(root, rng)
        written = [first]
        held_prefix = os.strerror(errno.EAGAIN).encode() + b" : "
        tgt = targets.current()
        for round_ in range(5):
            run = subprocess.Popen(tgt.command([]), cwd=root, env=tgt.environment(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
            while True:
                # Each entry starts with a letter: an LF at its start would
                # join a CR the file ended with before.
                entry = dirty_text(rng, rng.randrange(1, 300))
                locked_append(log, entry)
                written.append(entry)
                if run.poll() is not None:
                    break
            stdout, stderr = run.communicate(timeout=300)
            self.assertEqual((stderr, run.returncode), (b"", 0), f"round {round_}")
            report = Report(stdout)
            lines_on_log = [l for l in report.lines if l.endswith(b" : " + shown(log))
                            or l == b"replaced: " + shown(log)]
            self.assertLessEqual(len(lines_on_log), 1, f"round {round_}")
            for line in lines_on_log:
                self.assertTrue(line.startswith((b"replaced: ", held_prefix)),
                                f"round {round_}: {line!r}")
            # Whatever the run did, the file holds every entry, some repaired.
            now = read_file(log)
            self.assertEqual(repaired(now), repaired(b"".join(written)),
                             f"round {round_}: the log lost or changed bytes")
        report, stderr, status = run_to_end(root)
        self.assertEqual((stderr, status), (b"", 0))
        self.assertEqual(read_file(log), repaired(b"".join(written)))


def check_short_memory_run(case, scratch, expect, report, stderr, status,
                           after):
    """A run that met memory too short: the report expected, nothing on
    standard error, status 0, and the files before the shortage (a.txt) and
    after it repaired."""
    ok, diff = report_matches(expect, report.raw, scratch.root,
                              targets.current())
    case.assertTrue(ok, diff)
    case.assertEqual((stderr, status), (b"", 0))
    case.assertEqual(read_file(scratch.path("a.txt")), FIXED_INSIDE)
    case.assertEqual(read_file(scratch.path(after)), b"three\r\nfour")


class HeldBackMemory(unittest.TestCase):
    """With the address space limited, the file too large to hold is
    reported with the system's text and left as it was; the others are
    repaired, before it and after it."""

    LIMIT = 96 << 20

    def test_file_that_cannot_be_held_is_reported(self):
        targets.require("address_space_limit")
        scratch = Scratch(self)
        # Can nelvo run at all within the limit? A sanitizer's shadow memory
        # cannot.
        probe, stderr, status = run_to_end(scratch.root,
                                           preexec=limit_address_space(self.LIMIT))
        if status != 0 or stderr:
            self.skipTest(f"nelvo cannot start within {self.LIMIT >> 20} MiB of "
                          f"address space here (a sanitizer build?)")
        scratch.build({"a.txt": LONE_INSIDE, "sub/b.txt": b"three\rfour",
                       "sub/c.txt": b"fine\r\n"})
        # 128 MiB of bytes: a lone CR at its start, the rest zeros, with no
        # blocks on disk.
        big = scratch.path("sub/big.txt")
        with open(big, "wb") as f:
            f.write(b"\r")
            f.truncate(128 << 20)
        before = os.stat(big)
        report, stderr, status = run_to_end(scratch.root,
                                            preexec=limit_address_space(self.LIMIT))
        expect = [DEFAULT_MASKS, folder(), replaced("a.txt"), folder("sub"),
                  any_order(failed(errno.ENOMEM, "sub/big.txt"), replaced("sub/b.txt")),
                  summary(2)]
        check_short_memory_run(self, scratch, expect, report, stderr, status,
                               "sub/b.txt")
        after = os.stat(big)
        self.assertEqual((after.st_size, after.st_mtime_ns),
                         (before.st_size, before.st_mtime_ns))
        with open(big, "rb") as f:
            self.assertEqual(f.read(2), b"\r\0")


class ShortMemoryInTheWalk(unittest.TestCase):
    """Memory too short to read a folder of 100,000 entries: the folder is
    reported with the system's text, the files rewritten before it keep
    their lines, the walk goes on with the next folder, and the summary is
    printed."""

    def test_folder_too_large_to_read_is_reported(self):
        targets.require("address_space_limit")
        from test_hostile_trees import large_scratch
        scratch = large_scratch(self)
        # The least address space, to the MiB, in which nelvo runs at all;
        # a sanitizer's shadow memory never fits.
        lowest = next((mib for mib in range(4, 65) if run_to_end(
            scratch.root, ["-m=a.txt"],
            preexec=limit_address_space(mib << 20))[1:] == (b"", 0)), None)
        if lowest is None:
            self.skipTest("nelvo cannot start within 64 MiB of address space "
                          "here (a sanitizer build?)")
        write_files(scratch.root, {"a.txt": LONE_INSIDE, "next/b.txt": b"three\rfour"})
        wide = scratch.path("wide")
        os.mkdir(wide)
        for i in range(100000):
            os.close(os.open(os.path.join(wide, "e" * 100 + f"{i:06}"),
                             os.O_WRONLY | os.O_CREAT, 0o644))
        report, stderr, status = run_to_end(
            scratch.root, ["-m=a.txt;b.txt"],
            preexec=limit_address_space((lowest + 4) << 20))
        expect = [masks("a.txt", "b.txt"), folder(), replaced("a.txt"),
                  any_order([folder("wide"), failed(errno.ENOMEM, "wide")],
                            [folder("next"), replaced("next/b.txt")]),
                  summary(2)]
        check_short_memory_run(self, scratch, expect, report, stderr, status,
                               "next/b.txt")


class ShortOfDescriptors(unittest.TestCase):
    """With the process allowed one descriptor beyond its standard streams,
    the first folder's read takes it: that folder's file and its subfolder
    cannot be opened, and each is reported with the system's text, never
    passed over in silence; nothing is changed."""

    def test_what_cannot_be_opened_is_reported(self):
        scratch = Scratch(self)
        # Can nelvo run at all with so few? A sanitizer opens files of its own.
        probe = scratch.run(descriptor_limit=4)
        if (probe.status, probe.stderr) != (0, b""):
            self.skipTest("nelvo cannot start with 4 descriptors here "
                          "(a sanitizer build?)")
        scratch.build({"a.txt": LONE_INSIDE, "sub/b.txt": LONE_INSIDE})
        # Folders changed long ago: one read of each serves all its listings.
        for rel in ("sub", ""):
            os.utime(scratch.path(rel), ns=(OLD_ACCESS_NS, OLD_WRITE_NS))
        result = scratch.run(descriptor_limit=4)
        scratch.check(result, [DEFAULT_MASKS, folder(),
                               failed(errno.EMFILE, "a.txt"), folder("sub"),
                               failed(errno.EMFILE, "sub"), summary(0)])


class PulledAway(unittest.TestCase):
    """Folders and files taken away while nelvo walks: nelvo is stopped on a
    line of its report, the tree changed under it, and let go on."""

    ATTEMPTS = 3

    def stop_on(self, root, accept):
        """nelvo run in root, stopped once a line accept takes has come, and
        nothing more: nelvo is then inside the step that line began. On one
        thread, so that the step is the walk's own: with workers, files and
        folders ahead of the last line may be done already, their lines
        waiting their turn."""
        run = LiveRun(root, one_processor=True)
        self.assertTrue(run.wait_for_line(accept), "the line never came")
        run.stop()
        return run

    def test_folder_deleted_or_renamed_while_walked(self):
        rng = random.Random(SEED + 3)
        subs = [f"s{i}" for i in range(6)]
        for how in ("deleted", "renamed"):
            with self.subTest(how=how):
                for _ in range(self.ATTEMPTS):
                    scratch = Scratch(self)
                    root = scratch.root
                    big = large_dirty(rng, 8 << 20)
                    write_files(root, {"a.txt": LONE_INSIDE,
                                       **{f"{s}/big.txt": big for s in subs}})
                    sub_lines = {shown(os.path.join(root, s)): s for s in subs}
                    run = self.stop_on(root, lambda l: l in sub_lines)
                    if run.lines()[-1] in sub_lines:
                        first = sub_lines[run.lines()[-1]]
                        break  # nelvo is inside the first subfolder's visit
                    run.finish()
                else:
                    self.skipTest("nelvo was never stopped inside its first "
                                  "subfolder")
                gone = [s for s in subs if s != first]
                for s in gone:
                    if how == "deleted":
                        os.unlink(os.path.join(root, s, "big.txt"))
                        os.rmdir(os.path.join(root, s))
                    else:
                        os.rename(os.path.join(root, s), os.path.join(root, s + ".moved"))
                report, stderr, status = run.finish()
                # A folder that has gone is shown, as the walk comes to it,
                # and has nothing in it.
                expect = [DEFAULT_MASKS, folder(), replaced("a.txt"), folder(first),
                          replaced(f"{first}/big.txt"),
                          any_order(*[folder(s) for s in gone]), summary(2)]
                ok, diff = report_matches(expect, report.raw, root, targets.current())
                self.assertTrue(ok, diff)
                self.assertEqual((stderr, status), (b"", 0))
                self.assertEqual(read_file(os.path.join(root, first, "big.txt")),
                                 repaired(big))
                if how == "renamed":
                    for s in gone:
                        self.assertEqual(
                            read_file(os.path.join(root, s + ".moved", "big.txt")), big)

    def run_swapped(self, inside, outside_files, swapped, stopped_early_enough):
        """nelvo run over the tree inside, beside a folder "outside" holding
        outside_files, stopped on a rewrite once stopped_early_enough(run)
        holds; then the tree's folder swapped moved aside (".moved") and a
        link to "outside" put in its place. (run, tree root, outside)."""
        for _ in range(self.ATTEMPTS):
            scratch = Scratch(self)
            root = os.path.join(scratch.root, "tree")
            outside = os.path.join(scratch.root, "outside")
            write_files(root, inside)
            write_files(outside, outside_files)
            run = self.stop_on(root, lambda l: l.startswith(b"replaced: "))
            if run.lines()[-1].startswith(b"replaced: ") and stopped_early_enough(run):
                break
            run.finish()
        else:
            self.skipTest("nelvo was never stopped early enough on a rewrite")
        os.rename(os.path.join(root, swapped), os.path.join(root, swapped + ".moved"))
        os.symlink(outside, os.path.join(root, swapped))
        return run, root, outside

    def test_folder_swapped_for_a_link_while_its_files_are_rewritten(self):
        # The folder nelvo is rewriting in is moved aside and a link to a
        # folder outside the tree put in its place, with files of the same
        # names: the files still to come are those of the folder that was
        # listed, and nothing outside the tree is touched.
        # nelvo.exe opens them by path and finds what it opened is not the
        # entry listed: each is reported, and left as it is.
        rng = random.Random(SEED + 5)
        names = [f"f{i}.txt" for i in range(6)]
        inside = {f"sub/{n}": large_dirty(rng, 4 << 20) for n in names}
        run, root, outside = self.run_swapped(
            inside, {n: b"outside\rthe tree" for n in names}, "sub",
            lambda run: len(Report(run.buffer).replaced()) + 1 < len(names))
        # The file in hand when nelvo stopped, if any, is finished in
        # either case.
        before = len(Report(run.buffer).replaced())
        report, stderr, status = run.finish()
        tgt = targets.current()
        done = [n for n in names
                if shown(os.path.join(root, "sub", n)) in report.replaced()]
        refused = [n for n in names if n not in done]
        # nelvo.exe refuses every file it had not opened yet.
        self.assertIn(len(done), per_target(posix=(len(names),),
                                            wine=(before, before + 1)), report.raw)
        # nelvo.exe's place check then refuses the folder itself, when it
        # comes to list its subfolders, and reports it.
        expect = [DEFAULT_MASKS, folder(), folder("sub"),
                  any_order(*[replaced(f"sub/{n}") for n in done],
                            *[failed(errno.EACCES, f"sub/{n}") for n in refused]),
                  *per_target(posix=[], wine=[failed(errno.EACCES, "sub")]),
                  summary(len(done))]
        ok, diff = report_matches(expect, report.raw, root, tgt)
        self.assertTrue(ok, diff)
        self.assertEqual((stderr, status), (b"", 0))
        for n in names:
            self.assertEqual(read_file(os.path.join(outside, n)), b"outside\rthe tree", n)
            self.assertEqual(read_file(os.path.join(root, "sub.moved", n)),
                             repaired(inside[f"sub/{n}"]) if n in done
                             else inside[f"sub/{n}"], n)

    def test_folder_above_swapped_for_a_link_while_walked(self):
        # nelvo is inside one subfolder of "p" when "p" is moved aside and a
        # link to a folder outside the tree, holding folders and files of
        # the same names, put in its place: the subfolders still to come are
        # shown and have nothing in them, and nothing outside is touched.
        # nelvo.exe's place check finds each of them, and the one it is in,
        # elsewhere than the listing put it, and reports it.
        rng = random.Random(SEED + 6)
        subs = [f"s{i}" for i in range(6)]
        inside = {f"p/{s}/big.txt": large_dirty(rng, 4 << 20) for s in subs}
        run, root, outside = self.run_swapped(
            inside, {f"{s}/big.txt": b"outside\rthe tree" for s in subs}, "p",
            lambda run: True)
        first = next(s for s in subs
                     if run.lines()[-1] == b"replaced: " + shown(os.path.join(root, "p", s,
                                                                              "big.txt")))
        report, stderr, status = run.finish()
        rest = [s for s in subs if s != first]
        def refused(rel):
            return per_target(posix=[], wine=[failed(errno.EACCES, rel)])

        expect = [DEFAULT_MASKS, folder(), folder("p"), folder(f"p/{first}"),
                  replaced(f"p/{first}/big.txt"), *refused(f"p/{first}"),
                  any_order(*[[folder(f"p/{s}"), *refused(f"p/{s}")]
                              for s in rest]),
                  summary(1)]
        ok, diff = report_matches(expect, report.raw, root, targets.current())
        self.assertTrue(ok, diff)
        self.assertEqual((stderr, status), (b"", 0))
        for s in subs:
            self.assertEqual(read_file(os.path.join(outside, s, "big.txt")),
                             b"outside\rthe tree", s)
            want = inside[f"p/{s}/big.txt"]
            self.assertEqual(read_file(os.path.join(root, "p.moved", s, "big.txt")),
                             repaired(want) if s == first else want, s)

    def test_file_removed_between_listing_and_rewrite(self):
        rng = random.Random(SEED + 4)
        for _ in range(self.ATTEMPTS):
            scratch = Scratch(self)
            root = scratch.root
            files = {f"f{i}.txt": large_dirty(rng, 4 << 20) for i in range(6)}
            write_files(root, files)
            # The order nelvo takes them in: the folder's listing order.
            order = targets.current().listing_order(
                [n for n in os.listdir(root) if n.endswith(".txt")])
            run = self.stop_on(root, lambda l: l.startswith(b"replaced: "))
            done = len(Report(run.buffer).replaced())
            if run.lines()[-1].startswith(b"replaced: ") and done + 1 < len(order):
                break
            run.finish()
        else:
            self.skipTest("nelvo was never stopped early enough")
        # The file after the last one reported may be open in nelvo's hands;
        # the ones after it are listed but not yet opened.
        removed = order[done + 1:]
        for name in removed:
            os.unlink(os.path.join(root, name))
        report, stderr, status = run.finish()
        expect = ([DEFAULT_MASKS, folder()] +
                  [replaced(n) for n in order[:done + 1]] +
                  [failed(errno.ENOENT, n) for n in removed] + [summary(done + 1)])
        ok, diff = report_matches(expect, report.raw, root, targets.current())
        self.assertTrue(ok, diff)
        self.assertEqual((stderr, status), (b"", 0))
        for name in order[:done + 1]:
            self.assertEqual(read_file(os.path.join(root, name)), repaired(files[name]))
        self.assertEqual(sorted(os.listdir(root)), sorted(order[:done + 1]),
                         "a removed file came back, or nelvo left a file behind")


def mount_io_error_fs(test, mount_point: str, files: dict) -> None:
    """The FUSE file system of io_error_fs mounted at mount_point until the
    case ends; the case is skipped where none can be mounted."""
    targets.require("mounted_folder")
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        test.skipTest("an I/O error needs FUSE (/dev/fuse) and root to mount it; "
                      "no device-mapper error target is used either")
    from io_error_fs import IoErrorFs
    mounted = IoErrorFs(mount_point, files)
    try:
        mounted.__enter__()
    except OSError as e:
        test.skipTest(f"no FUSE mount here: {e}")
    test.addCleanup(mounted.__exit__, None, None, None)


class UnreadableFile(unittest.TestCase):
    """A file whose reads fail with an I/O error, as on a disk with a broken
    sector (a FUSE file system of the case's own): reported with the
    system's text, never written, and the run goes on."""

    def test_read_error_reported_and_run_goes_on(self):
        scratch = Scratch(self)
        scratch.build({"a.txt": LONE_INSIDE, "io": Folder(), "z/b.txt": b"three\rfour"})
        mount_io_error_fs(self, scratch.path("io"),
                          {"bad.txt": None, "fine.txt": b"fine\r\n"})
        report, stderr, status = run_to_end(scratch.root)
        with open(scratch.path("io/fine.txt"), "rb") as f:
            fine = f.read()
        with self.assertRaises(OSError) as raised:
            open(scratch.path("io/bad.txt"), "rb").read()
        self.assertEqual(raised.exception.errno, errno.EIO)
        self.assertEqual(fine, b"fine\r\n")
        expect = [DEFAULT_MASKS, folder(), replaced("a.txt"),
                  any_order([folder("io"), failed(errno.EIO, "io/bad.txt")],
                            [folder("z"), replaced("z/b.txt")]),
                  summary(2)]
        ok, diff = report_matches(expect, report.raw, scratch.root, targets.current())
        self.assertTrue(ok, diff)
        self.assertEqual((stderr, status), (b"", 0))
        self.assertEqual(read_file(scratch.path("a.txt")), FIXED_INSIDE)
        self.assertEqual(read_file(scratch.path("z/b.txt")), b"three\r\nfour")


class UnlistableFolder(unittest.TestCase):
    """A folder on a failing disk (the FUSE file system again) whose listing
    fails with an I/O error, at its opening or after its first entry: it is
    reported with the system's text, never taken for an empty folder nor
    for the entries read before the failure, and the walk goes on; the
    check reports it too, and cannot then say that no file needs repair."""

    def test_failing_folder_reported_and_walk_goes_on(self):
        from io_error_fs import FailingFolder
        for fails_on in ("open", "read"):
            with self.subTest(fails_on=fails_on):
                scratch = Scratch(self)
                scratch.build({"a.txt": LONE_INSIDE, "io": Folder(),
                               "z/b.txt": b"three\rfour"})
                # The folder's first entry is clean, the ones after it are
                # not: a listing cut short would name only the first.
                mount_io_error_fs(self, scratch.path("io"), {
                    "fine.txt": b"fine\r\n",
                    "failing": FailingFolder(fails_on, {
                        "first.txt": b"fine\r\n", "lost.txt": b"lost\rline",
                        "deeper": {"d.txt": b"d\r"}}),
                    "after": {"ok.txt": b"ok\r\n"}})
                io_lines = [folder("io"), folder("io/failing"),
                            failed(errno.EIO, "io/failing"), folder("io/after")]
                tgt = targets.current()

                check, stderr, status = run_to_end(scratch.root, program=tgt.check)
                expect = [DEFAULT_MASKS, folder(), needs_repair("a.txt"),
                          any_order(io_lines, [folder("z"), needs_repair("z/b.txt")]),
                          line("2 files need repair.")]
                ok, diff = report_matches(expect, check.raw, scratch.root, tgt)
                self.assertTrue(ok, "nelvo-check:\n" + diff)
                self.assertEqual((stderr, status), (b"", 2))

                report, stderr, status = run_to_end(scratch.root)
                expect = [DEFAULT_MASKS, folder(), replaced("a.txt"),
                          any_order(io_lines, [folder("z"), replaced("z/b.txt")]),
                          summary(2)]
                ok, diff = report_matches(expect, report.raw, scratch.root, tgt)
                self.assertTrue(ok, diff)
                self.assertEqual((stderr, status), (b"", 0))
                self.assertEqual(read_file(scratch.path("a.txt")), FIXED_INSIDE)
                self.assertEqual(read_file(scratch.path("z/b.txt")),
                                 b"three\r\nfour")

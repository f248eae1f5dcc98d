"""nelvo with several threads doing its files behind the walk: the report
is the one a single thread gives, line for line, in the walk's order, with
the same status and the same bytes left on disk, whatever order the files
are done in. Each tree here is run twice from the same bytes, once on one
processor (one thread: the walk doing every file itself) and once on all of
them (nelvo's own count, up to six threads); the other cases of the suite
run with nelvo's own count, those that preload a fault on one processor.
A run in a cgroup whose CPU quota gives one processor (UnderACpuQuota) is
the run on one processor, with every processor in its affinity."""

import fcntl
import os
import signal
import subprocess
import tempfile
import unittest

import target as targets
from cgroups import QuotaCgroup
from file_systems import free_bytes, leave_free, mount, server_folder
from fixtures import CLEAN, FIXED, LONE, MIXED, repaired
from harness import (Fifo, Result, Scratch, Sparse,
                     interrupted_after_first_rewrite)
from report import Report



def needs_processors() -> None:
    """Several threads need several processors to run on."""
    if len(os.sched_getaffinity(0)) < 2:
        raise unittest.SkipTest("one processor: nelvo takes one thread here")


def at(rel: str) -> bytes:
    """rel as the report shows it, with its scratch root as ROOT."""
    sep = targets.current().path_separator
    return b"ROOT" + (sep + rel.replace("/", sep)).encode()


def many_small_files(folders: int = 12, files: int = 60) -> dict:
    """Folders of small files, some dirty and some clean, with names that
    two masks match and files the walk skips, nested two deep."""
    tree = {}
    for i in range(folders):
        for j in range(files):
            data = (LONE, CLEAN, MIXED)[(i + j) % 3]
            tree[f"d{i:02}/f{j:03}.txt"] = data
            if j % 7 == 0:
                tree[f"d{i:02}/sub/g{j:03}.htm"] = data
        tree[f"d{i:02}/notes.md"] = LONE
    return tree


class OneThreadAndMany(unittest.TestCase):

    def run_both(self, tree: dict, args=(), prepare=None, check=False):
        """The report, status and bytes with one thread and with many, each
        from the tree as built; prepare(scratch) runs after each build;
        check: nelvo-check's."""
        results = []
        needs_processors()
        for one_processor in (True, False):
            scratch = Scratch(self)
            scratch.build(tree)
            if prepare:
                prepare(scratch)
            result = scratch.run(list(args), check=check,
                                 one_processor=one_processor)
            after = {rel: (state.kind, state.data)
                     for rel, state in scratch.snapshot().items()}
            shown = targets.current().show_path(scratch.root).encode()
            results.append((result.stdout.replace(shown, b"ROOT"),
                            result.stderr, result.status, after))
        one, many = results
        self.assertEqual(many[0].splitlines(), one[0].splitlines())
        self.assertEqual(many[1:3], one[1:3])
        self.assertEqual(many[3], one[3], "the bytes left differ")
        return one

    def test_many_small_files_across_folders(self):
        stdout, stderr, status, after = self.run_both(many_small_files())
        report = Report(stdout)
        dirty = sum(1 for rel, (kind, data) in after.items()
                    if rel.endswith((".txt", ".htm")) and data == FIXED)
        self.assertEqual(len(report.replaced()), dirty)
        self.assertEqual((stderr, status), (b"", 0))

    def test_file_listed_under_two_masks(self):
        tree = many_small_files(folders=4)
        stdout, _, status, after = self.run_both(tree, ["-m=*.txt;*.txt"])
        # Listed twice, repaired once, by the first of its two hand-overs.
        self.assertEqual(after["d00/f000.txt"], ("file", FIXED))
        self.assertEqual(stdout.splitlines().count(
            b"replaced: " + at("d00/f000.txt")), 1)
        self.assertEqual(status, 0)

    def test_hard_links_met_one_after_another(self):
        targets.require("file_links")
        tree = many_small_files(folders=4)

        names = ("d01/f002.txt", "d01/f005.txt", "d03/f010.txt")

        def link(scratch):
            # One dirty file under three names, in two folders, among many.
            for name in names[1:]:
                os.replace(scratch.path(name), scratch.path(name) + ".old")
                os.link(scratch.path(names[0]), scratch.path(name))
                os.unlink(scratch.path(name) + ".old")
        stdout, stderr, status, after = self.run_both(tree, prepare=link)
        lines = stdout.splitlines()
        # Repaired under the name the walk meets first; the others then find
        # it repaired, and none is refused as held elsewhere.
        shown = [line for line in lines for name in names
                 if line.endswith(at(name))]
        self.assertEqual(len(shown), 1, shown)
        self.assertTrue(shown[0].startswith(b"replaced: "), shown)
        self.assertEqual({after[name] for name in names}, {("file", FIXED)})
        self.assertEqual((stderr, status), (b"", 0))

    def test_file_held_by_another_program_among_many(self):
        targets.require("flock_writer")
        holders = []

        def hold(scratch):
            holder = open(scratch.path("d02/f004.txt"), "rb")
            fcntl.flock(holder, fcntl.LOCK_EX)
            holders.append(holder)
            self.addCleanup(holder.close)
        stdout, stderr, status, after = self.run_both(many_small_files(),
                                                      prepare=hold)
        lines = stdout.splitlines()
        failure = [line for line in lines if line.endswith(at("d02/f004.txt"))]
        self.assertEqual(len(failure), 1, failure)
        self.assertFalse(failure[0].startswith(b"replaced: "))
        self.assertEqual(after["d02/f004.txt"], ("file", LONE))
        self.assertEqual(status, 0)

    def test_special_files_skipped_in_their_place(self):
        tree = many_small_files(folders=3)
        tree["d01/pipe.txt"] = Fifo()
        stdout, _, status, _ = self.run_both(tree)
        # Under Wine a FIFO is what Wine makes of it; on Linux a skip line.
        if targets.current().family == "posix":
            self.assertIn(b"skip file by attribute : pipe.txt",
                          stdout.splitlines())
        self.assertEqual(status, 0)


    def test_sizes_found_on_the_threads(self):
        """A file's size may first be known on the thread that does it (on
        Linux the listing leaves each file's look-up to that thread): a file
        too large to take is skipped with the listing's line in the
        listing's place, and a file larger than the threads' budget is done
        after the files before it, in its place, by nelvo and the check."""
        tree = many_small_files(folders=3)
        tree["d01/huge.txt"] = Sparse(1 << 32, LONE)
        tree["d01/big.txt"] = Sparse(48 << 20, LONE)
        for check in (False, True):
            with self.subTest("nelvo-check" if check else "nelvo"):
                stdout, stderr, status, after = self.run_both(tree,
                                                              check=check)
                lines = stdout.splitlines()
                self.assertIn(b"skip too large file : huge.txt", lines)
                verb = b"needs repair: " if check else b"replaced: "
                self.assertIn(verb + at("d01/big.txt"), lines)
                self.assertTrue(after["d01/big.txt"][1].startswith(
                    LONE if check else FIXED))
                self.assertEqual((stderr, status), (b"", 1 if check else 0))

    def test_check_reports_in_the_walks_order(self):
        """nelvo-check's looks done on the threads, each reported on the
        walk's in its turn: a name two masks match is named once, and a file
        it could not read (held, under Windows' share mode) or skipped is
        reported in its place, with the one-thread status."""
        tree = many_small_files(folders=6)
        tree["d02/pipe.txt"] = Fifo()
        holders = []

        def hold(scratch):
            targets.require("flock_writer")
            holder = open(scratch.path("d03/f004.txt"), "rb")
            fcntl.flock(holder, fcntl.LOCK_EX)
            holders.append(holder)
            self.addCleanup(holder.close)
        cases = (
            ("every file once", (), None),
            ("a name under two masks", ("-m=*.txt;*.TXT;*.htm",), None),
            ("a file held by another program", (), hold),
        )
        for title, args, prepare in cases:
            with self.subTest(title):
                stdout, stderr, status, after = self.run_both(
                    tree, args, prepare=prepare, check=True)
                named = [line for line in stdout.splitlines()
                         if line.startswith(b"needs repair: ")]
                self.assertEqual(len(named), len(set(named)))
                self.assertIn(at("d00/f000.txt"),
                              [line[len(b"needs repair: "):]
                               for line in named])
                self.assertEqual(after["d00/f000.txt"], ("file", LONE))
                self.assertIn(status, (1, 2))
                self.assertEqual(stderr, b"")


class NearlyFullWithMany(unittest.TestCase):

    def test_room_is_found_in_the_walks_order(self):
        """A FUSE volume reserves nothing, so a repair there is made only
        where the space free holds the whole repaired file. Three files of
        nothing but CRs, each of which fits alone and no two of which fit:
        with many threads as with one, the first the walk comes to is
        repaired and the others are refused whole, none left part-written."""
        needs_processors()
        results = []
        for one_processor in (True, False):
            scratch = Scratch(self)
            mount_point = mount(scratch, "fs", "exfat")
            leave_free(mount_point, 3 << 20)
            # Each repaired file is twice its size; room for one and a half.
            size = free_bytes(mount_point) * 2 // 11 // 4096 * 4096
            names = ("a.txt", "b.txt", "c.txt")
            for name in names:
                with open(os.path.join(mount_point, name), "wb") as f:
                    f.write(b"\r" * size)
            result = scratch.run([], cwd="fs", one_processor=one_processor)
            shown = targets.current().show_path(scratch.root).encode()
            after = {}
            for name in names:
                with open(os.path.join(mount_point, name), "rb") as f:
                    after[name] = f.read()
            results.append((result.stdout.replace(shown, b"ROOT"),
                            result.status, after))
        (one_report, one_status, one_after), many = results[0], results[1]
        self.assertEqual(many[0].splitlines(), one_report.splitlines())
        self.assertEqual(many[1], one_status)
        self.assertEqual(many[2], one_after, "the bytes left differ")
        # Whatever each did, each file is whole: repaired, or as it was.
        for name, data in one_after.items():
            self.assertIn(data, (b"\r" * size, b"\r\n" * size), name)


MiB = 1 << 20


def contents(folder: str) -> dict:
    """Every file under folder, by its path from there, with its bytes."""
    found = {}
    for at, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(at, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


class FullDisksAndSharedNamesWithMany(unittest.TestCase):
    """Where files done side by side share something a single thread never
    shares (the room left on a disk nearly full, one file under two names
    that a network file system shows as two files), the report, status and
    bytes left are the one-thread run's all the same, and no file is left
    part-written."""

    def run_on(self, kind: str, make, names, free: int = 0, runs: int = 1,
               repair=None):
        """make(root) writes the files on a new file system of kind, which
        then has about free bytes left (unless 0); nelvo runs there on one
        processor, then `runs` times on all, with a mask for each of names
        in turn, so that every run meets them in that order whatever order
        each new file system lists them in; the one-thread run's report,
        status and files. On btrfs, whose space free moves as it commits
        blocks given back, which files fit is the file system's to say:
        there every run is held to its own report instead, each file
        whole and repaired exactly where the report says so (repair, of
        a file's bytes as made, gives its repair)."""
        needs_processors()
        exact = kind != "btrfs"
        results = []
        for one_processor in [True] + [False] * runs:
            scratch = Scratch(self)
            mount_point = mount(scratch, "fs", kind)
            files = server_folder(scratch, "fs") if kind == "sshfs" else mount_point
            make(files)
            if free:
                leave_free(mount_point, free)
            result = scratch.run(["-m=" + ";".join(names)], cwd="fs",
                                 one_processor=one_processor)
            shown = targets.current().show_path(scratch.root).encode()
            after = contents(files)
            after.pop("filler.bin", None)
            results.append((result.stdout.replace(shown, b"ROOT").splitlines(),
                            result.stderr, result.status, after))
        one = results[0]
        for many in results[1:]:
            if exact:
                self.assertEqual(many[0], one[0])
                self.assertEqual(many[1:3], one[1:3])
                self.assertEqual(many[3], one[3], "the bytes left differ")
            else:
                self.held_to_its_report(many, make, repair)
        return one

    def held_to_its_report(self, result, make, repair) -> None:
        """No file left damaged, and each one repaired exactly where the
        report says so, left as it was elsewhere."""
        report, stderr, status, after = result
        self.assertEqual((stderr, status), (b"", 0))
        self.assertFalse([line for line in report if b"damaged" in line],
                         report)
        made = Scratch(self)
        make(made.root)
        original = contents(made.root)
        for name, data in original.items():
            named = b"replaced: " + at("fs/" + name) in report
            self.assertEqual(after[name], repair(data) if named else data,
                             name)

    def test_room_is_taken_in_the_walks_order(self):
        """A file listed first, growing by 2 MiB, and thirteen later ones of
        nothing but CRs, with about 2 MiB free: whatever order the threads
        come to them in, the room goes to the files a single thread gives it
        to, the first among them where a lengthening reserves its blocks,
        and every file is whole."""
        first = b"ab\r" * (2 * MiB)
        later = b"\r" * (400 << 10)

        def make(root):
            with open(os.path.join(root, "a.txt"), "wb") as f:
                f.write(first)
            for i in range(13):
                with open(os.path.join(root, f"f{i:02}.htm"), "wb") as f:
                    f.write(later)
        for kind in ("ext4", "xfs", "tmpfs", "btrfs"):
            with self.subTest(kind):
                report, stderr, status, after = self.run_on(
                    kind, make, ["a.txt"] + [f"f{i:02}.htm" for i in range(13)],
                    free=2 * MiB + (256 << 10), runs=2, repair=repaired)
                self.assertEqual((stderr, status), (b"", 0))
                self.assertFalse([line for line in report
                                  if b"damaged" in line], report)
                self.assertIn(after["a.txt"], (first, first.replace(
                    b"\r", b"\r\n")))
                for i in range(13):
                    self.assertIn(after[f"f{i:02}.htm"], (later, b"\r\n" *
                                                         len(later)))
                if kind != "btrfs" and targets.current().lengthening_reserves:
                    # Where room is reserved, the first file's is.
                    self.assertIn(b"replaced: " + at("fs/a.txt"),
                                  report)

    def test_copy_on_write_disk_never_left_half_written(self):
        """On btrfs every block written over takes a fresh one: files
        written side by side would each count on the same free space and
        run out part-way. Fourteen files of 3 MiB growing to 4 MiB, about
        12 MiB free: each is repaired or left as it was, as the report
        says."""
        data = b"ab\r" * MiB

        def make(root):
            for i in range(14):
                with open(os.path.join(root, f"f{i:02}.txt"), "wb") as f:
                    f.write(data)
        report, stderr, status, after = self.run_on(
            "btrfs", make, [f"f{i:02}.txt" for i in range(14)], free=12 * MiB,
            runs=3, repair=repaired)
        self.assertEqual((stderr, status), (b"", 0))
        self.assertFalse([line for line in report if b"damaged" in line])
        for name, got in after.items():
            self.assertIn(got, (data, data.replace(b"\r", b"\r\n")), name)
        self.assertTrue([line for line in report
                         if line.startswith(b"replaced: ")], report)

    def test_two_names_of_one_file_on_sshfs(self):
        """sshfs shows one file under two names as two files of one link
        each: the second name is met once the first is done, as a single
        thread meets it, not repaired and counted again beside it."""
        targets.require("fuse_link_counts")
        def make(root):
            os.mkdir(os.path.join(root, "h"))
            with open(os.path.join(root, "h", "a.txt"), "wb") as f:
                f.write(LONE)
            os.link(os.path.join(root, "h", "a.txt"),
                    os.path.join(root, "h", "b.txt"))
        report, stderr, status, after = self.run_on(
            "sshfs", make, ["*.txt"], runs=2)
        self.assertEqual((stderr, status), (b"", 0))
        self.assertEqual(after["h/a.txt"], FIXED)
        self.assertEqual(len([line for line in report
                              if line.startswith(b"replaced: ")]), 1, report)
        self.assertIn(b"replaced 1 files.", report)


class BudgetWithMany(unittest.TestCase):

    def test_large_files_held_within_the_budget(self):
        """The threads learn most files' sizes only as they take them up:
        three files of 20 MiB among small ones are still held no more than
        the threads' budget (32 MiB) and one file beside it, not all three
        at once, and the report is the one-thread report."""
        needs_processors()
        targets.require("faults", "count_in_hand")
        tree = many_small_files(folders=2, files=30)
        for name in ("d00/l1.txt", "d00/l2.txt", "d00/l3.txt"):
            tree[name] = LONE * (20 * MiB // len(LONE))
        one = Scratch(self)
        one.build(tree)
        single = one.run([], one_processor=True)
        scratch = Scratch(self)
        scratch.build(tree)
        log = scratch.root + ".in-hand"
        self.addCleanup(lambda: os.path.exists(log) and os.unlink(log))
        environment = targets.current().counting_in_hand_environment(log, 300)
        result = scratch.run([], environment=environment)
        tgt = targets.current()
        self.assertEqual(
            result.stdout.replace(tgt.show_path(scratch.root).encode(),
                                  b"ROOT").splitlines(),
            single.stdout.replace(tgt.show_path(one.root).encode(),
                                  b"ROOT").splitlines())
        self.assertEqual((result.stderr, result.status), (b"", 0))
        with open(log) as f:
            most = int(f.read().split()[-2])
        # The three were held: the count saw them.
        self.assertGreaterEqual(most, 20 * MiB)
        self.assertLessEqual(most, 32 * MiB + 20 * MiB + 64 * 1024)


class InterruptedWithMany(unittest.TestCase):

    def test_report_is_the_walk_up_to_the_interrupt(self):
        """Ctrl-C with many files in the threads' hands: each one taken is
        finished and reported, none after them starts, and the report is
        the one-thread report of the whole run cut after a line."""
        tree = {f"d{i:02}/f{j:03}.txt": LONE
                for i in range(20) for j in range(200)}
        whole = Scratch(self)
        whole.build(tree)
        needs_processors()
        full = whole.run([], one_processor=True)
        tgt = targets.current()
        full_lines = full.stdout.replace(
            tgt.show_path(whole.root).encode(), b"ROOT").splitlines()

        scratch = Scratch(self)
        scratch.build(tree)
        result = interrupted_after_first_rewrite(
            tgt.command([]), scratch.root,
            tgt.environment())
        came = Report(result.stdout)
        self.assertTrue(came.complete, "the report's last line is cut")
        lines = result.stdout.replace(
            tgt.show_path(scratch.root).encode(), b"ROOT").splitlines()
        self.assertLess(len(lines), len(full_lines) - 1,
                        "the run ended before the interrupt came")
        self.assertEqual(lines, full_lines[:len(lines)])
        after = scratch.snapshot()
        named = {line[len(b"replaced: ROOT") + 1:].decode()
                 for line in lines if line.startswith(b"replaced: ")}
        repaired = {rel for rel, state in after.items()
                    if state.kind == "file" and state.data == FIXED}
        untouched = {rel for rel, state in after.items()
                     if state.kind == "file" and state.data == LONE}
        self.assertEqual(repaired, {n.replace("\\", "/") for n in named})
        self.assertEqual(len(repaired) + len(untouched), len(tree))
        self.assertEqual((result.stderr, result.status),
                         (b"", tgt.interrupted_status))


class UnderACpuQuota(unittest.TestCase):

    def watched_run(self, scratch: Scratch, cgroup: QuotaCgroup):
        """nelvo run in the tree from inside cgroup, its opens watched (the
        faults library, with the processors left as the cgroup gives them):
        the result, and for each open of a file of the tree for writing
        (each file the run takes up) whether the walk's own thread made it.
        Not strace: a traced program waits for its tracer at every call, and
        nelvo would take its files for ones that wait for the disk."""
        tgt = targets.current()
        fd, log = tempfile.mkstemp(prefix="nelvo-e2e-opens-")
        os.close(fd)
        os.chmod(log, 0o666)
        self.addCleanup(os.unlink, log)
        environment = tgt.watching_opens_environment(log, slow_walk=False)
        environment["NELVO_KEEP_PROCESSORS"] = "1"
        done = subprocess.run(
            tgt.command([]), cwd=scratch.root,
            env={**tgt.environment(), **environment},
            stdin=subprocess.DEVNULL, capture_output=True,
            timeout=tgt.timeout, preexec_fn=cgroup.join)
        with open(log, "rb") as f:
            lines = f.read().splitlines()
        tree = scratch.root + "/"
        by_walk = []
        for line in lines:
            thread, kind, access, path = (os.fsdecode(part)
                                          for part in line.split(b" ", 3))
            if kind == "file" and access == "rw" and path.startswith(tree):
                by_walk.append(thread == "main")
        return Result(done.stdout, done.stderr, done.returncode), by_walk

    def test_cpu_quota_of_half_a_processor_gives_one_thread(self):
        """In a cgroup given half a processor (a container's CPU quota of
        50 %), with several processors in its affinity, nelvo does its files
        as on one processor: the walk takes up every file itself, and the
        report, status and bytes left are those of the run on one
        processor. In the same cgroup without the quota other threads take
        them up, as the watch on the opens shows."""
        targets.require("watch_opens")
        needs_processors()
        cgroup = QuotaCgroup(self)
        # Files with nothing to repair: a repair waits for its journal's
        # sync, and files that wait go to threads whatever the processors.
        tree = {rel: CLEAN for rel in many_small_files(folders=4)}

        def outcome(scratch: Scratch, result: Result):
            shown = targets.current().show_path(scratch.root).encode()
            after = {rel: (state.kind, state.data)
                     for rel, state in scratch.snapshot().items()}
            return (result.stdout.replace(shown, b"ROOT").splitlines(),
                    result.stderr, result.status, after)

        one = Scratch(self)
        one.build(tree)
        on_one = outcome(one, one.run([], one_processor=True))
        runs = {}
        for quota in (None, 50000):
            cgroup.limit(quota)
            scratch = Scratch(self)
            scratch.build(tree)
            result, by_walk = self.watched_run(scratch, cgroup)
            runs[quota] = outcome(scratch, result), by_walk
        _, free = runs[None]
        self.assertTrue(free, "the watch saw no open of the tree")
        self.assertFalse(all(free), "without a quota the walk took up every "
                         "file itself: the watch cannot tell threads apart")
        held, by_walk = runs[50000]
        self.assertTrue(by_walk, "the watch saw no open of the tree")
        self.assertTrue(all(by_walk),
                        f"{by_walk.count(False)} of {len(by_walk)} files "
                        f"taken up beside the walk in {cgroup.describe()}")
        self.assertEqual(held[0], on_one[0])
        self.assertEqual(held[1:3], on_one[1:3])
        self.assertEqual(held[3], on_one[3], "the bytes left differ")
        self.assertEqual((held[1], held[2]), (b"", 0))

"""Other programs that open a file nelvo repairs, none of them locking it:
a writer or a reader that has the file open when nelvo comes to it, a
writer that opens it for each line, a writer that appends between nelvo's
read and its write, a program that opens it while nelvo is half-way
through its write. Not one of their bytes is lost, and the report says
exactly what became of the file.

On Linux nelvo holds the file with flock from the open and, once the
repair has changed something, with a write lease for the write: the
system grants it only while no other program has the file open, and it
makes every open that comes meanwhile wait until nelvo has finished. A
file with nothing to repair is only read, whoever else has it open. Where
no lease can be had (a file of another user, without CAP_LEASE), the
repair holds the file with flock alone: only programs that lock are kept
out.
"""

import errno
import os
import pwd
import random
import shutil
import subprocess
import sys
import threading
import time
import unittest

import target as targets
from fixtures import dirty_text, large_dirty, repaired
from harness import Case, File, Scratch, add_cases
from report import (DEFAULT_MASKS, Report, any_order, changed_while_read,
                    failed, folder, replaced, report_matches, shown, summary)
from safety_tools import WritePause, log_among_busy_files, read_file, write_files

SEED = 20261221

# Another program that opens the file: it reads it whole and writes what it
# read to a file of its own, or opens it for each entry and appends it.
READER = "import sys; open(sys.argv[2], 'wb').write(open(sys.argv[1], 'rb').read())"
LINE_WRITER = r"""
import os, sys
for entry in sys.stdin.buffer.read().split(b"\0"):
    fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)
    os.write(fd, entry)
    os.close(fd)
"""


def nobody():
    """The user the cases run nelvo as when it must not be root."""
    if not shutil.which("setpriv"):
        raise unittest.SkipTest("no setpriv here to run as another user "
                                "(scripts/install-deps.sh installs util-linux)")
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        raise unittest.SkipTest("no user nobody here")


def lease_breaking(pid: int, path: str) -> bool:
    """Whether the system shows the lease of process pid on path being
    broken, with an opener waiting for it."""
    ino = os.stat(path).st_ino
    with open("/proc/locks") as f:
        lines = f.read().splitlines()
    for n, line in enumerate(lines):
        parts = line.split()
        if parts[1:3] == ["LEASE", "BREAKING"] and parts[4] == str(pid) and \
                parts[5].endswith(f":{ino}"):
            return n + 1 < len(lines) and "BREAKER" in lines[n + 1]
    return False


class Run:
    """nelvo running in the scratch tree, as root or as user."""

    def __init__(self, test, scratch, user=None, environment=None):
        tgt = targets.current()
        command = tgt.command([])
        if user is not None:
            command = tgt.as_user(shutil.which("setpriv"), user, command)
        self.process = subprocess.Popen(
            command, cwd=scratch.root,
            env={**tgt.environment(), **(environment or {})},
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        test.addCleanup(self.end)

    def finish(self):
        stdout, stderr = self.process.communicate(timeout=targets.current().timeout)
        return stdout, stderr, self.process.returncode

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


class OpenElsewhere(unittest.TestCase):
    """A program has the log open, unlocked, all the time nelvo runs:
    nelvo leaves the log to it and reports it held, with the text it gives
    a file another program holds locked; the other files are repaired. A
    log with nothing to repair is only read, and nothing is said of it."""

    def setUp(self):
        targets.require("file_lease")

    def run_beside(self, how: str, user):
        rng = random.Random(SEED)
        scratch = Scratch(self)
        neighbours = {f"n{i}.txt": large_dirty(rng, 2 << 20) for i in range(4)}
        first = dirty_text(rng, 64 << 10)
        scratch.build({**neighbours, "log.txt": first})
        if user is not None:
            os.chmod(scratch.root, 0o755)
            for name in [*neighbours, "log.txt"]:
                os.chown(scratch.path(name), user.pw_uid, user.pw_gid)
        log = scratch.path("log.txt")
        written = [first]
        stop = threading.Event()
        fd = os.open(log, os.O_WRONLY | os.O_APPEND if how == "writer"
                     else os.O_RDONLY)
        self.addCleanup(os.close, fd)

        def append():
            # Entries start with a letter: an LF at the start would join a
            # CR the log ended with before.
            while not stop.is_set():
                entry = dirty_text(rng, rng.randrange(1, 300))
                os.write(fd, entry)
                written.append(entry)
                time.sleep(0.001)
        writer = threading.Thread(target=append)
        if how == "writer":
            writer.start()
        try:
            stdout, stderr, status = Run(self, scratch, user).finish()
        finally:
            stop.set()
            if writer.is_alive():
                writer.join()
        # A writer's entry may come while nelvo reads the log, before nelvo
        # holds it for the write: the log is then left for that reason.
        log_lines = [failed(errno.EAGAIN, "log.txt")]
        if how == "writer":
            log_lines.append(changed_while_read("log.txt"))
        matches = [report_matches(
            [DEFAULT_MASKS, folder(),
             any_order(log_line, *[replaced(n) for n in neighbours]),
             summary(len(neighbours))], stdout, scratch.root, targets.current())
            for log_line in log_lines]
        self.assertTrue(any(ok for ok, _ in matches), matches[0][1])
        self.assertEqual((stderr, status), (b"", 0))
        self.assertEqual(read_file(log), b"".join(written),
                         "the log is not exactly what was written to it")
        if how == "writer":
            self.assertGreater(len(written), 1, "nothing was appended during the run")
        for name, data in neighbours.items():
            self.assertEqual(read_file(scratch.path(name)), repaired(data), name)

    def test_writer_holding_the_log_open(self):
        self.run_beside("writer", None)

    def test_writer_holding_the_log_open_run_by_its_owner(self):
        # No root's right needed: a user may take a lease on a file of
        # their own.
        if os.geteuid() != 0:
            self.skipTest("a run as the files' owner needs root to set up")
        self.run_beside("writer", nobody())


def open_elsewhere_cases() -> list:
    rng = random.Random(SEED)
    neighbours = {f"n{i}.txt": large_dirty(rng, 2 << 20) for i in range(4)}
    first = dirty_text(rng, 64 << 10)
    rng = random.Random(SEED + 4)
    neighbour = dirty_text(rng, 64 << 10)
    clean = repaired(dirty_text(rng, 64 << 10))
    return [
        Case("reader_holding_the_log_open", {**neighbours, "log.txt": first},
             (DEFAULT_MASKS, folder(),
              any_order(failed(errno.EAGAIN, "log.txt"),
                        *[replaced(n) for n in neighbours]),
              summary(len(neighbours))),
             opened=("log.txt",), needs=("file_lease",),
             changes={n: repaired(data) for n, data in neighbours.items()}),
        Case("reader_holding_a_log_with_nothing_to_repair",
             {"n.txt": neighbour, "log.txt": clean},
             (DEFAULT_MASKS, folder(), replaced("n.txt"), summary(1)),
             opened=("log.txt",), needs=("file_lease",),
             changes={"n.txt": repaired(neighbour)}),
    ]


add_cases(OpenElsewhere, open_elsewhere_cases())


class OpenedMidRewrite(unittest.TestCase):
    """A program opens the log while nelvo is half-way through its write
    (held there by the faults library): its open waits until nelvo has
    finished the log, then it reads the whole repaired log, or appends
    after it; nelvo, told by the system that its lease is being broken,
    goes on with the rest of the run."""

    def setUp(self):
        targets.require("file_lease", "faults")

    def opened_mid_rewrite(self, opener: str, stdin: bytes):
        rng = random.Random(SEED + 1)
        scratch = Scratch(self)
        original = large_dirty(rng, 4 << 20)
        later = dirty_text(rng, 4096)
        # The log is the first file nelvo writes: the only dirty file of
        # the top folder, whose files come before its subfolders.
        scratch.build({"log.txt": original, "z/later.txt": later})
        log = scratch.path("log.txt")
        pause = WritePause(self, scratch)
        run = Run(self, scratch, environment=pause.environment)
        self.assertTrue(pause.wait(run.process), "nelvo never came to its write")
        copy = scratch.root + ".read"
        self.addCleanup(lambda: os.path.exists(copy) and os.unlink(copy))
        other = subprocess.Popen([sys.executable, "-c", opener, log, copy],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        self.addCleanup(lambda: other.poll() is None and other.kill())
        other.stdin.write(stdin)
        other.stdin.close()
        other.stdin = None
        deadline = time.monotonic() + 60
        while not lease_breaking(run.process.pid, log):
            self.assertIsNone(other.poll(), "the opener got in during the rewrite")
            self.assertLess(time.monotonic(), deadline,
                            "the opener never came to wait for nelvo's lease")
            time.sleep(0.01)
        self.assertIsNone(other.poll(), "the opener got in during the rewrite")
        pause.go(run.process)
        stdout, stderr, status = run.finish()
        _, other_stderr = other.communicate(timeout=60)
        got = read_file(copy) if os.path.exists(copy) else None
        ok, diff = report_matches(
            [DEFAULT_MASKS, folder(), replaced("log.txt"), folder("z"),
             replaced("z/later.txt"), summary(2)], stdout, scratch.root,
            targets.current())
        self.assertTrue(ok, diff)
        self.assertEqual((stderr, status), (b"", 0))
        self.assertEqual((other_stderr, other.returncode), (b"", 0))
        self.assertEqual(read_file(scratch.path("z/later.txt")), repaired(later))
        return original, got, read_file(log)

    def test_reader_waits_then_reads_the_whole_repair(self):
        original, got, now = self.opened_mid_rewrite(READER, b"")
        self.assertEqual(now, repaired(original))
        self.assertTrue(got == now, "the reader read something other than "
                        f"the repair: {len(got or b'')} bytes, the repair {len(now)}")

    def test_line_writer_waits_then_appends_after_the_repair(self):
        rng = random.Random(SEED + 2)
        entries = [dirty_text(rng, rng.randrange(1, 200)) for _ in range(200)]
        original, _, now = self.opened_mid_rewrite(LINE_WRITER,
                                                   b"\0".join(entries))
        self.assertTrue(now == repaired(original) + b"".join(entries),
                        "the log is not the repair followed by every entry")


class WriterBetweenReadAndWrite(unittest.TestCase):
    """A writer without a lock opens the log, appends to it and closes it
    after nelvo has read the log and before nelvo holds it for the write
    (played by the faults library at the lease): nelvo leaves the log as
    the writer made it and reports it changed while being read; the other
    files are repaired."""


def writer_between_read_and_write() -> Case:
    rng = random.Random(SEED + 5)
    first = dirty_text(rng, 64 << 10)
    later = dirty_text(rng, 4096)
    entry = b"appended\rby another\r"
    # The log is the first file nelvo writes, the only file of the top
    # folder.
    return Case("log_left_as_written", {"log.txt": first, "z/later.txt": later},
                (DEFAULT_MASKS, folder(), changed_while_read("log.txt"), folder("z"),
                 replaced("z/later.txt"), summary(1)),
                faults=lambda tgt, path: tgt.unlocked_writer_at_lease_environment(entry),
                left_by_others={"log.txt": first + entry}, marked_modified=("log.txt",),
                changes={"z/later.txt": repaired(later)}, needs=("file_lease",))


add_cases(WriterBetweenReadAndWrite, [writer_between_read_and_write()])


class WriterOpeningForEachLine(unittest.TestCase):
    """A writer opens the log for each entry, appends it, and closes it,
    with no lock, again and again while nelvo runs: not one entry is lost,
    and the log's one line in each report is true. An entry appended
    between nelvo's read and its hold for the write leaves the log as it
    is, reported as changed: with no pause between entries that is nearly
    every round. In the first rounds, while the log is still short, the
    writer pauses between entries, as a log's writer does, and the log can
    be repaired."""

    def test_no_entry_lost(self):
        targets.require("file_lease")
        rng = random.Random(SEED + 3)
        scratch = Scratch(self)
        root = scratch.root
        log, first = log_among_busy_files(root, rng)
        written = [first]
        held = os.strerror(errno.EAGAIN).encode() + b" : " + shown(log)
        changed = b"File changed while being read : " + shown(log)
        outcomes = set()
        slow = targets.built_with_thread_sanitizer(targets.current().nelvo)
        for round_ in range(5):
            # A nelvo built with ThreadSanitizer takes many times as long
            # between its read and its hold: the writer leaves it as long.
            # The busy files' journal syncs hold the writer's appends back
            # now and then, so that two may land together: the pause
            # leaves room for that too.
            pause = (0.1 if slow else 0.04) if round_ < 2 else 0
            run = Run(self, scratch)
            while run.process.poll() is None:
                entry = dirty_text(rng, rng.randrange(1, 300))
                fd = os.open(log, os.O_WRONLY | os.O_APPEND)
                os.write(fd, entry)
                os.close(fd)
                written.append(entry)
                time.sleep(pause)
            stdout, stderr, status = run.finish()
            self.assertEqual((stderr, status), (b"", 0), f"round {round_}")
            lines = [l for l in Report(stdout).lines if l.endswith(shown(log))]
            self.assertIn(lines, ([b"replaced: " + shown(log)], [held],
                                  [changed], []),
                          f"round {round_}")
            outcomes.add(lines[0].split(b":")[0] if lines else b"")
            self.assertTrue(repaired(read_file(log)) == repaired(b"".join(written)),
                            f"round {round_}: the log lost or changed bytes")
        self.assertIn(b"replaced", outcomes, "the log was never repaired")


class NoLease(unittest.TestCase):
    """A file of another user, repaired by a user without CAP_LEASE: no
    lease can be had, and the file is held with flock alone, as before.
    A program that locks it keeps nelvo out; one that does not, does not."""

    def setUp(self):
        targets.require("file_lease")
        if os.geteuid() != 0:
            self.skipTest("a file of another user needs root to set up")


NO_LEASE_LOG = {"log.txt": File(b"one\rtwo\r", 0o666)}

add_cases(NoLease, [
    Case("program_that_locks_keeps_nelvo_out", NO_LEASE_LOG,
         (DEFAULT_MASKS, folder(), failed(errno.EAGAIN, "log.txt"), summary(0)),
         unprivileged=True, held=("log.txt",)),
    Case("program_that_does_not_lock_is_not_seen", NO_LEASE_LOG,
         (DEFAULT_MASKS, folder(), replaced("log.txt"), summary(1)),
         unprivileged=True, opened=("log.txt",),
         changes={"log.txt": b"one\r\ntwo\r\n"}),
])

"""The report's own way out: standard output closed at the start, full, a
pipe whose reader has gone, or a file cut short by the file-size limit.

A closed standard descriptor must never be handed to a file of the tree, or
the report printed while that file is open lands in it. A report that
cannot be written at all stops the run before its first file, one refused
part-way stops it between two files; one line on standard error says why,
and the exit status is 2: the report is the only record of what changed."""

import errno
import os
import re
import resource
import signal
import subprocess
import unittest

import target as targets
from fixtures import LONE, repaired
from harness import File, Scratch
from report import Report
from safety_tools import read_file
from target import per_target


def run_with(scratch, args=(), *, stdout=None, closed=(), preexec=None,
             unprivileged=False, file_size_limit=None):
    """nelvo run in the scratch root with its standard output on the
    descriptor stdout, or with the descriptors closed left closed;
    (standard error, exit status)."""
    tgt = targets.current()
    command = tgt.command(list(args))
    if unprivileged:
        command = tgt.unprivileged(command)
        if command is None:
            raise unittest.SkipTest("cannot run as an unprivileged user here "
                                    "(root without setpriv)")
    if file_size_limit is not None:
        targets.require("file_size_limit")

    def prepare():
        if file_size_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE,
                               (file_size_limit, file_size_limit))
        if preexec:
            preexec()
        for fd in closed:
            os.close(fd)

    done = subprocess.run(command, cwd=scratch.root, env=tgt.environment(),
                          stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=None if 2 in closed else subprocess.PIPE,
                          timeout=tgt.timeout, preexec_fn=prepare)
    return done.stderr or b"", done.returncode


def lost_report_line(code):
    """The line on standard error for a report refused with errno code."""
    tgt = targets.current()
    text, _ = tgt.cause_text(code)  # Wine's in its own wording
    return re.compile(rb"Error-can't write the report: " + text +
                      re.escape(tgt.line_end.encode()) + rb"\Z")


# A folder's read holds the lowest free descriptor until the next read of a
# folder takes its place, and a file opened meanwhile takes the next one.
# With two masks the reads of one folder leave descriptor 1 free for its
# files in every other folder, whether the folders are read once or once a
# listing: hundreds of files in four folders give the report's buffer, every
# 8 KiB, a file of the tree as standard output.
MANY = [f"{folder}f{j:03}.txt" for folder in ("", "d0/", "d1/", "d2/")
        for j in range(200)]
TWO_MASKS = "-m=*.txt;*.htm"


def make_files(scratch, names, data, mode=0o644):
    scratch.build({name: File(data, mode) for name in names})
    return {name: data for name in names}


class ClosedAtStart(unittest.TestCase):
    """Standard output closed when nelvo starts, and reports printed while a
    file is open: no file of the tree may take them."""

    def check_no_report_in_files(self, scratch, files, expect_data):
        for rel in files:
            now = read_file(scratch.path(rel))
            self.assertEqual(now, expect_data(files[rel]), f"{rel} in {scratch.root}")

    def test_failures_with_standard_output_closed(self):
        # Run as a user who may write the files but not set their times:
        # with -t each rewrite is reported "Operation not permitted" while
        # its file is open, hundreds of lines, buffer after buffer.
        targets.require("closed_output_is_null")
        if os.geteuid() != 0:
            self.skipTest("the files must belong to another user than the run's")
        for closed in ((1,), (0, 1, 2)):
            with self.subTest(closed=closed):
                scratch = Scratch(self)
                os.chmod(scratch.root, 0o777)
                files = make_files(scratch, MANY, LONE * 20, 0o666)
                stderr, status = run_with(scratch, ["-t", TWO_MASKS], closed=closed,
                                          unprivileged=True)
                self.assertEqual((stderr, status), (b"", 0))
                self.check_no_report_in_files(scratch, files, repaired)

    def test_file_size_limit_with_standard_output_closed(self):
        # Every repair passes the file-size limit and is reported while its
        # file is open; every file stays as it was.
        scratch = Scratch(self)
        files = make_files(scratch, MANY, b"x\r" * 3000)
        stderr, status = run_with(scratch, [TWO_MASKS], closed=(1,),
                                  file_size_limit=8192)
        self.assertEqual((stderr, status), (b"", 0))
        self.check_no_report_in_files(scratch, files, lambda data: data)

    def test_stopped_by_a_closed_standard_output(self):
        # Under Wine a closed descriptor 1 becomes a handle that cannot be
        # written: the first line is refused, and no file is touched.
        targets.require("closed_output_refused")
        scratch = Scratch(self)
        files = make_files(scratch, ["a.txt", "sub/b.txt"], LONE)
        stderr, status = run_with(scratch, closed=(1,))
        self.assertRegex(stderr, lost_report_line(errno.EBADF))
        self.assertEqual(status, 2)
        self.check_no_report_in_files(scratch, files, lambda data: data)


class UnwritableReport(unittest.TestCase):
    """A report that the system refuses: nelvo stops before its first file
    or between two, tells standard error once, and ends with status 2."""

    def check_untouched(self, scratch, files, stderr, status, code):
        # The mask line is written out before the first file.
        self.assertRegex(stderr, lost_report_line(code))
        self.assertEqual(status, 2)
        for rel, data in files.items():
            self.assertEqual(read_file(scratch.path(rel)), data, rel)

    def test_full_device(self):
        scratch = Scratch(self)
        files = make_files(scratch, ["a.txt", "sub/b.txt"], LONE)
        with open("/dev/full", "wb") as full:
            stderr, status = run_with(scratch, stdout=full.fileno())
        self.check_untouched(scratch, files, stderr, status, errno.ENOSPC)

    def reader_gone(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        self.addCleanup(os.close, write_end)
        return write_end

    def test_pipe_reader_gone_with_sigpipe_ignored(self):
        scratch = Scratch(self)
        files = make_files(scratch, ["a.txt", "sub/b.txt"], LONE)
        stderr, status = run_with(
            scratch, stdout=self.reader_gone(),
            preexec=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        self.check_untouched(scratch, files, stderr, status, errno.EPIPE)

    def test_pipe_reader_gone(self):
        # SIGPIPE ends nelvo at a print, and nelvo prints only between two
        # files: here at the mask line. Wine ignores SIGPIPE itself, and the
        # write is refused instead.
        scratch = Scratch(self)
        files = make_files(scratch, ["a.txt", "sub/b.txt"], LONE)
        stderr, status = run_with(scratch, stdout=self.reader_gone())
        said, ended = per_target(posix=(re.compile(rb"\A\Z"), -signal.SIGPIPE),
                                 wine=(lost_report_line(errno.EPIPE), 2))
        self.assertRegex(stderr, said)
        self.assertEqual(status, ended)
        for rel, data in files.items():
            self.assertEqual(read_file(scratch.path(rel)), data, rel)

    def run_into_limited_file(self, scratch, limit):
        """nelvo with its report going to a file that the file-size limit
        cuts at limit bytes; (the report's bytes, standard error, status)."""
        report_path = scratch.path("report.out")
        with open(report_path, "wb") as out:
            stderr, status = run_with(scratch, stdout=out.fileno(),
                                      file_size_limit=limit)
        return read_file(report_path), stderr, status

    def test_refused_between_two_files(self):
        # The report's buffer fills many times over; the first write that
        # passes the limit stops the run, with files still to do.
        scratch = Scratch(self)
        names = [f"d{i}/{'n' * 60}{j:03}.txt" for i in range(4) for j in range(100)]
        files = make_files(scratch, names, LONE)
        report, stderr, status = self.run_into_limited_file(scratch, 6000)
        self.assertRegex(stderr, lost_report_line(errno.EFBIG))
        self.assertEqual(status, 2)
        self.assertEqual(len(report), 6000)
        # Every whole line of the report that names a rewrite is true.
        # (Its last line is cut short.)
        said = set(Report(report[:report.rindex(b"\n") + 1]).replaced())
        untouched = 0
        for rel, data in files.items():
            now = read_file(scratch.path(rel))
            self.assertIn(now, (data, repaired(data)), f"{rel}: damaged")
            if os.fsencode(scratch.path(rel)) in said:
                self.assertEqual(now, repaired(data), rel)
            untouched += now == data
        self.assertTrue(said, "no rewrite reported before the limit")
        self.assertGreater(untouched, 0, "the run did not stop")

    def test_refused_at_the_last_flush(self):
        # A report short enough to wait in its buffer to the end: the run is
        # done when its last write is refused, and still ends with status 2.
        scratch = Scratch(self)
        files = make_files(scratch, ["a.txt", "sub/b.txt"], LONE)
        report, stderr, status = self.run_into_limited_file(scratch, 100)
        self.assertRegex(stderr, lost_report_line(errno.EFBIG))
        self.assertEqual(status, 2)
        self.assertEqual(report[:31], b"file mask: *.txt;*.htm;*.html;\n")
        for rel, data in files.items():
            self.assertEqual(read_file(scratch.path(rel)), repaired(data), rel)

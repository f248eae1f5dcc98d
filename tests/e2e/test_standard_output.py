"""The report's own way out: standard output closed at the start, full, a
pipe whose reader has gone, or a file cut short by the file-size limit.

A closed standard descriptor must never be handed to a file of the tree, or
the report printed while that file is open lands in it. A report that
cannot be written at all stops the run before its first file, one refused
part-way stops it between two files; one line on standard error says why,
and the exit status is 2: the report is the only record of what changed."""

import errno
import os
import resource
import signal
import subprocess
import unittest

import target as targets
from fixtures import LONE, repaired
from harness import Case, File, Scratch, add_cases, lost_report_line
from report import Report
from safety_tools import read_file
from target import per_target


def run_with(scratch, args=(), *, stdout=None, file_size_limit=None):
    """nelvo run in the scratch root with its standard output on the
    descriptor stdout; (standard error, exit status)."""
    tgt = targets.current()
    command = tgt.command(list(args))
    if file_size_limit is not None:
        targets.require("file_size_limit")

    def prepare():
        resource.setrlimit(resource.RLIMIT_FSIZE,
                           (file_size_limit, file_size_limit))

    done = subprocess.run(command, cwd=scratch.root, env=tgt.environment(),
                          stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=tgt.timeout,
                          preexec_fn=None if file_size_limit is None else prepare)
    return done.stderr, done.returncode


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


MANY_TREE = {name: File(LONE * 20, 0o666) for name in MANY}
TWO_FILES = {"a.txt": LONE, "sub/b.txt": LONE}

add_cases(ClosedAtStart, [
    # Run as a user who may write the files but not set their times: with
    # -t each rewrite is reported "Operation not permitted" while its file
    # is open, hundreds of lines, buffer after buffer.
    *[Case("failures_with_standard_output_closed" + suffix, MANY_TREE, (),
           args=("-t", TWO_MASKS), closed_descriptors=closed, unprivileged=True,
           root_mode=0o777, changes={name: repaired(LONE * 20) for name in MANY},
           needs=("closed_output_is_null",),
           needs_root="the files must belong to another user than the run's")
      for suffix, closed in (("", (1,)), ("_and_all_standard_ones", (0, 1, 2)))],
    # Every repair passes the file-size limit and is reported while its file
    # is open; every file stays as it was.
    Case("file_size_limit_with_standard_output_closed",
         {name: b"x\r" * 3000 for name in MANY}, (), args=(TWO_MASKS,),
         closed_descriptors=(1,), file_size_limit=8192,
         marked_modified=tuple(MANY)),
    # Under Wine a closed descriptor 1 becomes a handle that cannot be
    # written: the first line is refused, and no file is touched.
    Case("stopped_by_a_closed_standard_output", TWO_FILES, (),
         closed_descriptors=(1,), lost_report=errno.EBADF, status=2,
         needs=("closed_output_refused",)),
])


class UnwritableReport(unittest.TestCase):
    """A report that the system refuses: nelvo stops before its first file
    or between two, tells standard error once, and ends with status 2."""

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
        # passes the limit stops the run, with files still to do: more than
        # the threads may have in hand (256) and the lines written by then,
        # however fast the threads go.
        scratch = Scratch(self)
        names = [f"d{i}/{'n' * 60}{j:03}.txt" for i in range(4) for j in range(250)]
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
        # The limit holds the file's entry in the undo journal, well under
        # it, and not the report, whose folder lines pass it.
        scratch = Scratch(self)
        files = make_files(scratch, ["a.txt"], LONE)
        for i in range(10):
            os.makedirs(scratch.path(f"{'d' * 60}{i}"))
        report, stderr, status = self.run_into_limited_file(scratch, 400)
        self.assertRegex(stderr, lost_report_line(errno.EFBIG))
        self.assertEqual(status, 2)
        self.assertEqual(report[:31], b"file mask: *.txt;*.htm;*.html;\n")
        for rel, data in files.items():
            self.assertEqual(read_file(scratch.path(rel)), repaired(data), rel)


add_cases(UnwritableReport, [
    # The mask line is written out before the first file.
    Case("full_device", TWO_FILES, (), report_to="full device",
         lost_report=errno.ENOSPC, status=2),
    Case("pipe_reader_gone_with_sigpipe_ignored", TWO_FILES, (),
         report_to="gone reader", sigpipe_ignored=True, lost_report=errno.EPIPE,
         status=2),
    # SIGPIPE ends nelvo at a print, and nelvo prints only between two
    # files: here at the mask line. Wine ignores SIGPIPE itself, and the
    # write is refused instead.
    Case("pipe_reader_gone", TWO_FILES, (), report_to="gone reader",
         lost_report=per_target(posix=None, wine=errno.EPIPE),
         status=per_target(posix=-signal.SIGPIPE, wine=2)),
])

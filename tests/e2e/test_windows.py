"""What the Windows program meets that Linux has not: short (8.3) names that
hand a file over twice, the UTF-8 code page of the manifest, the three file
times that -t keeps as Windows reads them, a full disk met from inside a
mounted folder (Wine does not enter a mount point from outside), and a
console window as the report's standard output."""

import errno
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import termios
import time
import tty
import unittest

import target as targets
from fixtures import FIXED, LONE
from harness import Case, Result, Scratch, add_cases
from report import (CURRENT_FOLDER_ERROR, DEFAULT_MASKS, any_order, failed,
                    folder, masks, replaced, report_matches, summary)
from safety_tools import LiveRun
from target import per_target
from test_check import check_summary, needs_repair

CASES = [
    # PAGE~1.HTM, page.html's short name, matches *.htm.
    Case("htm_lists_html_by_its_short_name",
         {"page.html": LONE, "b.htm": LONE, "c.txt": LONE},
         (masks("*.htm"), folder(),
          any_order(replaced("page.html"), replaced("b.htm")), summary(2)),
         args=("-m=*.htm",), changes={"page.html": FIXED, "b.htm": FIXED},
         needs=("short_names",)),
    # Under the default masks page.html is handed over twice, both times
    # with the size listed before either rewrite. The first rewrite makes
    # its 6 bytes 9; read for the listed 6 only, the second would take the
    # CR before the last LF for a lone one, write 7 bytes and cut the rest.
    Case("html_handed_over_twice_stays_whole", {"page.html": b"abc\r\r\r"},
         (DEFAULT_MASKS, folder(), replaced("page.html"), summary(1)),
         changes={"page.html": b"abc\r\n\r\n\r\n"},
         needs=("short_names",)),
    # The sharing failure shows each hand-over: twice where *.htm lists
    # page.html too, once where it does not.
    Case("held_html_reported_at_each_hand_over",
         {"page.html": LONE, "sub/free.htm": LONE},
         (DEFAULT_MASKS, folder(),
          per_target(posix=[failed(errno.EAGAIN, "page.html")],
                     wine=[failed(errno.EAGAIN, "page.html")] * 2),
          folder("sub"), replaced("sub/free.htm"), summary(1)),
         held=("page.html",), changes={"sub/free.htm": FIXED}),
]


class ShortNames(unittest.TestCase):
    pass


class BriefHolds(unittest.TestCase):
    """Virus scanners, the indexer and sync clients open a file for a moment
    just after it changes: nelvo.exe tries a held file again for about two
    seconds before it reports it (a file held for the whole run is reported,
    as the other cases of held files show)."""

    def test_file_held_for_a_moment_is_repaired(self):
        targets.require("brief_holds")
        tgt = targets.current()
        scratch = Scratch(self)
        scratch.build({"a.txt": LONE, "b.txt": LONE})
        with tgt.hold_file(scratch.path("b.txt")):
            # One thread: with more, b.txt's tries would start with a.txt's
            # open, not once a.txt is reported.
            run = LiveRun(scratch.root, one_processor=True)
            # a.txt comes first in the listing: once it is reported, b.txt's
            # open meets the hold, which ends soon after.
            if not run.wait_for_line(lambda l: l.startswith(b"replaced: ")):
                self.fail(f"no rewrite line came: {run.buffer!r}")
            time.sleep(0.5)
        _, stderr, status = run.finish()
        ok, diff = report_matches(
            [DEFAULT_MASKS, folder(), replaced("a.txt"), replaced("b.txt"),
             summary(2)], run.buffer, scratch.root, tgt)
        self.assertTrue(ok, diff)
        self.assertEqual((stderr, status), (b"", 0))
        for rel in ("a.txt", "b.txt"):
            with open(scratch.path(rel), "rb") as f:
                self.assertEqual(f.read(), FIXED, rel)


class Manifest(unittest.TestCase):

    def test_manifest_makes_the_ansi_code_page_utf8(self):
        # What lets the ANSI calls name any file: names_outside_legacy_
        # code_pages shows nelvo.exe doing it; tests/windows/check_exe.py
        # that nelvo.exe embeds this manifest.
        targets.require("code_page")
        self.assertEqual(targets.current().code_page(), 65001)


class LegacyCodePage(unittest.TestCase):
    """Names that a legacy code page cannot hold, met by nelvo.exe as
    Windows before 10 version 1903 runs it, in the code page of the
    system's locale. The best fit of such a name is another name (a for
    ā, a separator for the fullwidth reverse solidus), so each is
    reported, by its form in the code page, and never opened or walked;
    nelvo-check counts each as a file it could not look at."""


LEGACY_TREE = {"ā.txt": LONE, "ōld/inner.txt": LONE,
               "sub＼b.txt": LONE, "nōte.txt": LONE,
               "plain.txt": LONE, "sub/b.txt": LONE}



def legacy_report(done, summary_line):
    lost = errno.EILSEQ
    return (DEFAULT_MASKS, folder(),
            any_order(failed(lost, "?.txt"), failed(lost, "n?te.txt"),
                      failed(lost, "sub?b.txt")),
            done("plain.txt"), failed(lost, "?ld"),
            folder("sub"), done("sub/b.txt"), summary_line)


add_cases(LegacyCodePage, [
    Case("names_the_code_page_cannot_hold_are_reported", LEGACY_TREE,
         legacy_report(replaced, summary(2)), program="legacy",
         changes={"plain.txt": FIXED, "sub/b.txt": FIXED}),
    # Walked under its best fit it would be another folder.
    Case("current_folder_the_code_page_cannot_hold",
         {"\u014dld/a.txt": LONE, "old/a.txt": LONE}, (CURRENT_FOLDER_ERROR,),
         cwd="\u014dld", program="legacy", status=1),
    Case("check_counts_them_as_files_it_could_not_look_at", LEGACY_TREE,
         legacy_report(needs_repair, check_summary(2)), program="legacy_check",
         status=2),
])


class KeptTimes(unittest.TestCase):
    pass


add_cases(KeptTimes, [
    # Wine reads a file's creation time from its last-write time, so there
    # the first of the three is only as strong as the last.
    Case("t_keeps_creation_access_and_write_times", {"f.txt": LONE},
         (DEFAULT_MASKS, folder(), replaced("f.txt"), summary(1)), args=("-t",),
         changes={"f.txt": FIXED}, keeps_times=True, keeps_file_times=("f.txt",),
         needs=("creation_time",)),
])


class FullDisk(unittest.TestCase):
    pass


add_cases(FullDisk, [
    # Started inside the full file system, so that no mount point has to be
    # entered. The repair needs a page more than the file has. Whichever
    # step meets the full disk, the lengthening or a write that is then
    # undone, the file keeps its bytes; its last-write time may be that of
    # the undone write.
    Case("full_disk_inside_the_mounted_folder", {},
         (DEFAULT_MASKS, folder("full"), failed(errno.ENOSPC, "full/big.txt"),
          summary(0)),
         cwd="full", full_disk=("full", {"big.txt": b"abc\r" * 1024}),
         marked_modified=("full/big.txt",)),
])


# Wine gives a program started on a terminal a console of its own, and draws
# the console's screen on the terminal: each write's change between the
# escape sequences that hide and show the cursor, blanks drawn as "erase the
# rest of the line" and "cursor forward".
DRAWING = re.compile(rb"\x1b\[(\?25[lh]|K|\d*C)")


def on_console(scratch, args=()):
    """nelvo run in the scratch root with a console for standard output:
    (the report as the console shows it, each write's text as it drew it,
    standard error, exit status)."""
    tgt = targets.current()
    master, slave = pty.openpty()
    tty.setraw(slave)
    # Rows and columns enough that no line wraps and nothing scrolls.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 200, 1000, 0, 0))
    run = subprocess.Popen(tgt.command(list(args)), cwd=scratch.root,
                           env=tgt.environment(), stdin=subprocess.DEVNULL,
                           stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    drawn = b""
    while select.select([master], [], [], tgt.timeout)[0]:
        try:
            chunk = os.read(master, 1 << 16)
        except OSError:  # EIO: the console's last writer has gone
            break
        if not chunk:
            break
        drawn += chunk
    os.close(master)
    stderr = run.stderr.read()
    run.wait(timeout=tgt.timeout)

    lines, writes, line, column = [], [], bytearray(), 0
    for piece in re.split(rb"(\x1b\[[^A-Za-z]*[A-Za-z])", drawn):
        code = DRAWING.fullmatch(piece)
        if piece.startswith(b"\x1b") and not code:
            raise AssertionError(f"the console drew {piece!r}, which this "
                                 "case does not read")
        if code and code.group(1) == b"?25l":
            writes.append(b"")
        elif code and code.group(1) == b"K":
            del line[column:]
        elif code and code.group(1).endswith(b"C"):
            column += int(code.group(1)[:-1] or 1)
            line.extend(b" " * (column - len(line)))
        elif not code:
            if writes:
                writes[-1] += piece
            for byte in piece:
                if byte == 0x0D:
                    column = 0
                elif byte == 0x0A:
                    lines.append(bytes(line))
                    line, column = bytearray(), 0
                else:
                    line[column:column + 1] = bytes([byte])
                    column += 1
    shown = b"".join(text + b"\r\n" for text in lines) + bytes(line)
    return shown, writes, stderr, run.returncode


class Console(unittest.TestCase):

    def test_report_lines_reach_the_console_whole(self):
        # Written byte by byte in the console's own code page, each
        # character of these names came apart into two that no console
        # shows. Wine's console draws a character outside the Basic
        # Multilingual Plane as two unknown ones, so the names keep inside
        # it; console_text_test shows the pairs kept whole.
        targets.require("console")
        scratch = Scratch(self)
        scratch.build({"\u0101.txt": LONE, "\u014dld/n\u014dte.txt": LONE,
                       "\u65e5\u672c.htm": LONE, "plain file.txt": LONE})
        shown, writes, stderr, status = on_console(scratch)
        scratch.check(Result(shown, stderr, status), [
            DEFAULT_MASKS, folder(),
            any_order([replaced("\u0101.txt")], [replaced("plain file.txt")],
                      [replaced("\u65e5\u672c.htm")]),
            folder("\u014dld"), replaced("\u014dld/n\u014dte.txt"), summary(4)],
            changes={"\u0101.txt": FIXED, "\u014dld/n\u014dte.txt": FIXED,
                     "\u65e5\u672c.htm": FIXED, "plain file.txt": FIXED})
        # Every line in one write: the console drew none in parts.
        self.assertEqual(len(writes), 8, writes)
        for text in writes:
            self.assertTrue(text.endswith(b"\r\n"), f"a line in parts: {text!r}")


add_cases(ShortNames, CASES)

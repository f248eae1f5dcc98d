"""The file rewrite and the line-end repair, bytes in, bytes out,
and the file times kept or moved."""

import os
import subprocess
import unittest

import target as targets
from fixtures import FIXED, LONE
from harness import Case, Scratch, add_cases
from report import (DEFAULT_MASKS, folder, masks, replaced, report_matches,
                    summary)
from target import per_target

# 1601-01-01, the first instant a Windows file time can give: zero.
FIRST_WINDOWS_TIME_NS = -11644473600 * 10**9

CR, LF = b"\r", b"\n"


def utf16(text, order):
    bom = b"\xff\xfe" if order == "le" else b"\xfe\xff"
    return bom + text.encode("utf-16-" + order)


def utf32(text, order):
    bom = b"\xff\xfe\0\0" if order == "le" else b"\0\0\xfe\xff"
    return bom + text.encode("utf-32-" + order)


# name, bytes before, bytes after (None: nothing to repair, never written).
REPAIRS = [
    ("lone_cr_between", b"a\rb", b"a\r\nb"),
    ("crlf_only_untouched", b"a\r\nb\r\n", None),
    ("cr_cr_lf", b"\r\r\n", b"\r\n\r\n"),
    ("cr_at_end", b"abc\r", b"abc\r\n"),
    ("lone_lf_stays", b"a\nb\n", None),
    ("lf_cr", b"\n\r", b"\n\r\n"),
    ("empty_file", b"", None),
    ("only_cr", b"\r", b"\r\n"),
    ("all_cr_past_a_growth_step", CR * 10000, b"\r\n" * 10000),
    ("zero_bytes_copied", b"a\0b\r\0\rc\0", b"a\0b\r\n\0\r\nc\0"),
    ("every_byte_value", bytes(range(256)) * 2,
     (bytes(range(14)) + LF + bytes(range(14, 256))) * 2),
    ("mixed_line_ends", b"mac\rdos\r\nunix\nmac\r\rend",
     b"mac\r\ndos\r\nunix\nmac\r\n\r\nend"),
    ("long_file_of_short_lines", b"x\r" * (1 << 22), b"x\r\n" * (1 << 22)),
    # UTF-16 and UTF-32 with a byte-order mark: repaired in their own units.
    ("utf16_le", utf16("a\rb\r\nc\r", "le"), utf16("a\r\nb\r\nc\r\n", "le")),
    ("utf16_be", utf16("a\rb\r\nc\r", "be"), utf16("a\r\nb\r\nc\r\n", "be")),
    ("utf16_le_crlf_untouched", utf16("a\r\nb\r\n", "le"), None),
    ("utf16_be_crlf_untouched", utf16("a\r\nb\r\n", "be"), None),
    ("utf16_le_cr_cr_lf", utf16("\r\r\n", "le"), utf16("\r\n\r\n", "le")),
    ("utf16_le_beyond_latin", utf16("\u0d0a\r\u0a0d\r\n", "le"),
     utf16("\u0d0a\r\n\u0a0d\r\n", "le")),
    # A UTF-16 file cut short keeps its units: byte by byte its CR LF would
    # break; the odd byte at the end stays as it is.
    ("utf16_cut_short_keeps_its_units", b"\xff\xfea\0\r\0\n\0b\0\r\0!",
     b"\xff\xfea\0\r\0\n\0b\0\r\0\n\0!"),
    # Without a mark the same units are bytes too.
    ("utf16_without_bom_is_bytes", b"a\0\r\0\n\0", b"a\0\r\n\0\n\0"),
    ("utf32_le", utf32("a\rb\r\n", "le"), utf32("a\r\nb\r\n", "le")),
    ("utf32_be", utf32("a\rb\r\n", "be"), utf32("a\r\nb\r\n", "be")),
]


def repair_case(name, before, after):
    if after is None:
        return Case(name, {"f.txt": before}, (DEFAULT_MASKS, folder(), summary(0)))
    return Case(name, {"f.txt": before},
                (DEFAULT_MASKS, folder(), replaced("f.txt"), summary(1)),
                changes={"f.txt": after})


ONE_LONE = {"f.txt": LONE}
ONE_FIXED = {"f.txt": FIXED}
REWRITTEN = (DEFAULT_MASKS, folder(), replaced("f.txt"), summary(1))

HANDED_OVER_TWICE_WITH_T = (
    "the second hand-over's read moves the last-access time that the first "
    "rewrite restored, and nothing puts it back")

CASES = [repair_case(*repair) for repair in REPAIRS] + [
    # The times: -t keeps last access and last write to the nanosecond (as
    # the platform keeps them); without it the last write moves. A file
    # with nothing to repair keeps its last-write time either way (every
    # case checks that), since it is never written.
    Case("times_move_without_t", ONE_LONE, REWRITTEN, changes=ONE_FIXED),
    Case("times_kept_with_t", ONE_LONE, REWRITTEN, args=("-t",),
         changes=ONE_FIXED, keeps_times=True),
    Case("times_move_with_t_twice", ONE_LONE, REWRITTEN, args=("-t", "-t"),
         changes=ONE_FIXED),
    Case("untouched_with_t", {"f.txt": b"ok\r\n"},
         (DEFAULT_MASKS, folder(), summary(0)), args=("-t",)),
    # A file listed under two masks: handed over twice with the size listed
    # before either rewrite. The second hand-over reads the file as the
    # first left it, so no line end is lost and nothing is cut.
    Case("listed_twice_grows_in_between", {"f.txt": b"abc\r\r\r"},
         (masks("*.txt", "*.txt"), folder(), replaced("f.txt"), summary(1)),
         args=("-m=*.txt;*.txt",), changes={"f.txt": b"abc\r\n\r\n\r\n"}),
    Case("listed_twice_cr_inside", {"f.txt": b"a\rb"},
         (masks("*.txt", "*.TXT"), folder(), replaced("f.txt"), summary(1)),
         args=("-m=*.txt;*.TXT",), changes={"f.txt": b"a\r\nb"}),
    Case("listed_twice_with_t", {"f.txt": b"abc\r\r\r"},
         (masks("f.*", "*.txt"), folder(), replaced("f.txt"), summary(1)),
         args=("-t", "-m=f.*;*.txt"), changes={"f.txt": b"abc\r\n\r\n\r\n"},
         keeps_times=True, needs_access_time_updates=True,
         known_bug=per_target(posix="", wine=HANDED_OVER_TWICE_WITH_T)),
    # Where *.htm also lists a.html (Windows' short names), the default masks
    # hand it over twice; either way the file ends repaired once, whole.
    Case("html_under_default_masks", {"page.html": b"<p>\r</p>\r"},
         (DEFAULT_MASKS, folder(), replaced("page.html"), summary(1)),
         changes={"page.html": b"<p>\r\n</p>\r\n"}),
    Case("html_under_default_masks_with_t", {"page.html": b"<p>\r</p>\r"},
         (DEFAULT_MASKS, folder(), replaced("page.html"), summary(1)),
         args=("-t",), changes={"page.html": b"<p>\r\n</p>\r\n"},
         keeps_times=True, needs_access_time_updates=True,
         known_bug=per_target(posix="", wine=HANDED_OVER_TWICE_WITH_T)),
]


class RewriteCases(unittest.TestCase):
    pass


add_cases(RewriteCases, CASES)


class EarliestTime(unittest.TestCase):
    """-t with a file time of zero (1601-01-01): Windows' SetFileTime takes
    zero for "leave it", so nelvo.exe sets the nearest time it does set,
    100 ns later. On Linux the time is kept to the nanosecond."""

    def test_zero_time_kept(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("mounting a tmpfs needs root")
        scratch = Scratch(self)
        os.mkdir(scratch.path("old"))
        # ext4 keeps no time before 1901: tmpfs keeps any.
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k",
                                  "nelvo-e2e", scratch.path("old")],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            raise unittest.SkipTest("cannot mount a tmpfs here: " +
                                    mounted.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", scratch.path("old")], check=True)
        path = scratch.path("old/f.txt")
        with open(path, "wb") as f:
            f.write(b"a\rb")
        os.utime(path, ns=(FIRST_WINDOWS_TIME_NS, FIRST_WINDOWS_TIME_NS))
        result = scratch.run(("-t",), cwd="old")
        ok, diff = report_matches([DEFAULT_MASKS, folder("old"),
                                   replaced("old/f.txt"), summary(1)],
                                  result.stdout, scratch.root, targets.current())
        self.assertTrue(ok, diff)
        self.assertEqual((result.stderr, result.status), (b"", 0))
        kept = FIRST_WINDOWS_TIME_NS + per_target(posix=0, wine=100)
        st = os.stat(path)
        self.assertEqual((st.st_atime_ns, st.st_mtime_ns), (kept, kept))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"a\r\nb")

"""Names are data, never lines of the report: a path or a name that holds a
control character is shown whole in double quotes, git's way (report.quoted
says how), in both nelvo and nelvo-check, on every line that shows one. A
name made to forge a "replaced:" or "needs repair:" line or a summary
forges nothing, terminal escapes never reach the terminal, and every file is
repaired as any other. A name without a control is shown as it stands, high
bytes, quotes and backslashes included.

A Windows name cannot hold a control character: these cases need names only
Linux can make."""

import errno
import os
import unittest

import target as targets
from fixtures import CLEAN, FIXED, FIXED_INSIDE, LONE, LONE_INSIDE
from harness import Case, Fifo, Scratch, Sparse, add_cases
from report import (DEFAULT_MASKS, Path, any_order, damaged, failed, folder,
                    line, replaced, report_matches, skip_attribute, skip_large,
                    summary)
from safety_tools import limit_address_space, read_file, run_to_end

# Folders one in another whose lines, shown raw, would read as a rewrite of
# /etc/passwd and as a file needing repair; and one whose name is a summary
# of each tool.
FORGED_REPLACED = "x\nreplaced: /etc/passwd"
FORGED_NEEDS_REPAIR = "y\nneeds repair: /etc/shadow"
FORGED_SUMMARIES = "s\nreplaced 0 files.\n0 files need repair."

# Dirty files whose names are quoted: each control a name can pass for a
# line or a terminal command with.
QUOTED_FILES = [
    "a\nreplaced: b.txt",
    "n\nneeds repair: m.txt",
    "tab\there.txt",
    "\x1b[2K\x1b[1Gesc.txt",        # erases its own line on a terminal
    "cr\rover.txt",
    "del\x7f.txt",
    "q\"\\\x01.txt",                 # a quote and a backslash beside a control
    "bell\a.txt",
]
# Dirty files whose names stay as they are.
RAW_FILES = [
    os.fsdecode(b"\xe9\xff\x80\xa0.txt"),  # high bytes only, not UTF-8
    "say \"hi\".txt",
    "back\\slash.txt",
]
DIRTY = QUOTED_FILES + RAW_FILES + [
    FORGED_REPLACED + "/in.txt",
    FORGED_NEEDS_REPAIR + "/in.txt",
]
TREE = {
    **{rel: LONE for rel in DIRTY},
    # Nothing to repair: no line, whatever the name.
    "clean\n.txt": CLEAN,
    FORGED_SUMMARIES + "/fine.txt": CLEAN,
    "pipe\t.txt": Fifo(),
    "big\n.txt": Sparse(1 << 32),
}


def forged_folder(rel):
    """The folder lines of rel and of each folder above it, from the
    topmost down."""
    names = rel.split("/")
    return [folder("/".join(names[:i + 1])) for i in range(len(names))]


def walk_report(file_line, summary_line):
    """The whole report of a run over TREE, file_line giving a dirty file's
    line and summary_line the summary."""
    return [
        DEFAULT_MASKS, folder(),
        any_order(skip_attribute("pipe\t.txt"), skip_large("big\n.txt")),
        any_order(*[file_line(rel) for rel in QUOTED_FILES + RAW_FILES]),
        any_order(
            forged_folder(FORGED_REPLACED) + [
                file_line(FORGED_REPLACED + "/in.txt")],
            forged_folder(FORGED_NEEDS_REPAIR) + [
                file_line(FORGED_NEEDS_REPAIR + "/in.txt")],
            [folder(FORGED_SUMMARIES)]),
        summary_line(len(DIRTY)),
    ]


def needs_repair(rel):
    return line("needs repair: ", Path(rel))


def check_summary(count):
    return line(f"{count} files need repair.")


class ForgedLines(unittest.TestCase):
    """nelvo and nelvo-check over the same tree: each report exact, line for
    line, with every quoted name where it belongs."""


add_cases(ForgedLines, [
    # What a script counting lines would see: one line per event.
    Case("nelvo_quotes_and_repairs", TREE, tuple(walk_report(replaced, summary)),
         changes={rel: FIXED for rel in DIRTY},
         line_counts={rb"replaced: .*": len(DIRTY)}, never_shown=(b"\x1b", b"\r"),
         needs=("control_characters_in_names",)),
    Case("check_quotes_and_changes_nothing", TREE,
         tuple(walk_report(needs_repair, check_summary)), status=1, program="check",
         line_counts={rb"needs repair: .*": len(DIRTY),
                      rb".* files need repair\.": 1},
         needs=("control_characters_in_names",)),
])


class FailureLines(unittest.TestCase):
    """A failure and a damaged file, named with controls: the system's text
    as it comes, the path quoted."""


ORIGINAL = b"abc\r" * 4000            # 16000 bytes
REPAIRED = b"abc\r\n" * 4000          # 20000 bytes

add_cases(FailureLines, [
    Case("failed_and_damaged_paths_quoted",
         {"big\x1b[2K.txt": ORIGINAL, "sub\n/small\t.txt": LONE},
         (DEFAULT_MASKS, folder(), damaged(errno.ENOSPC, "big\x1b[2K.txt"),
          folder("sub\n"), failed(errno.ENOSPC, "sub\n/small\t.txt"), summary(0)),
         faults=lambda tgt, path: tgt.failing_write_environment(
             18000, put_back_fails=True),
         changes={"big\x1b[2K.txt": REPAIRED[:16000]},
         marked_modified=("sub\n/small\t.txt",),
         needs=("control_characters_in_names",)),
])


class ShortMemory(unittest.TestCase):
    """With the address space limited, a file too large to hold is reported
    under its quoted name (the quoting takes no memory), and the files
    around it are repaired."""

    LIMIT = 96 << 20

    def test_file_that_cannot_be_held_is_reported_quoted(self):
        targets.require("control_characters_in_names", "address_space_limit")
        scratch = Scratch(self)
        probe = run_to_end(scratch.root, preexec=limit_address_space(self.LIMIT))
        if probe[1:] != (b"", 0):
            self.skipTest(f"nelvo cannot start within {self.LIMIT >> 20} MiB of "
                          f"address space here (a sanitizer build?)")
        scratch.build({"a\n.txt": LONE_INSIDE, "sub\x1b/b\r.txt": LONE_INSIDE})
        # A lone CR at its start, the rest zeros, with no blocks on disk.
        big = scratch.path("sub\x1b/big\n.txt")
        with open(big, "wb") as f:
            f.write(b"\r")
            f.truncate(128 << 20)
        report, stderr, status = run_to_end(
            scratch.root, preexec=limit_address_space(self.LIMIT))
        expect = [DEFAULT_MASKS, folder(), replaced("a\n.txt"),
                  folder("sub\x1b"),
                  any_order(failed(errno.ENOMEM, "sub\x1b/big\n.txt"),
                            replaced("sub\x1b/b\r.txt")),
                  summary(2)]
        ok, diff = report_matches(expect, report.raw, scratch.root,
                                  targets.current())
        self.assertTrue(ok, diff)
        self.assertEqual((stderr, status), (b"", 0))
        self.assertEqual(read_file(scratch.path("a\n.txt")), FIXED_INSIDE)
        self.assertEqual(read_file(scratch.path("sub\x1b/b\r.txt")), FIXED_INSIDE)
        with open(big, "rb") as f:
            self.assertEqual(f.read(2), b"\r\0")

"""nelvo-check on files far larger than the memory it may have: it reads a
large file a block at a time, never whole, so what it needs does not grow
with the file, and it still finds a lone CR that is the file's very last
byte and takes a CR LF pair at the end for what it is."""

import unittest

import target as targets
from harness import Scratch
from report import DEFAULT_MASKS, Path, folder, line, report_matches
from safety_tools import limit_address_space, run_to_end

SIZE = 512 << 20


def sparse_file(path: str, tail: bytes) -> None:
    """SIZE bytes with no blocks on disk: zeros, then tail."""
    with open(path, "wb") as f:
        f.truncate(SIZE - len(tail))
        f.seek(SIZE - len(tail))
        f.write(tail)


class LargeFilesInLittleMemory(unittest.TestCase):

    def test_files_larger_than_the_address_space(self):
        targets.require("address_space_limit")
        scratch = Scratch(self)
        tgt = targets.current()
        # The least address space, to the MiB, in which nelvo-check runs at
        # all; a sanitizer's shadow memory never fits.
        lowest = next((mib for mib in range(4, 129) if run_to_end(
            scratch.root, program=tgt.check,
            preexec=limit_address_space(mib << 20))[1:] == (b"", 0)), None)
        if lowest is None:
            self.skipTest("nelvo-check cannot start within 128 MiB of address "
                          "space here (a sanitizer build?)")
        sparse_file(scratch.path("ends_in_cr.txt"), b"\r")
        sparse_file(scratch.path("ends_in_cr_lf.txt"), b"\r\n")
        # Each file is more than four times the whole address space allowed.
        limit = (lowest + 16) << 20
        self.assertGreater(SIZE, 4 * limit)
        report, stderr, status = run_to_end(
            scratch.root, program=tgt.check, preexec=limit_address_space(limit))
        ok, diff = report_matches(
            [DEFAULT_MASKS, folder(), line("needs repair: ", Path("ends_in_cr.txt")),
             line("1 files need repair.")],
            report.raw, scratch.root, tgt)
        self.assertTrue(ok, diff)
        self.assertEqual((stderr, status), (b"", 1))

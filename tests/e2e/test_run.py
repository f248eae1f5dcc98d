"""The run: the mask line, the current folder, the summary."""

import unittest

from harness import Case, Folder, Scratch, add_cases
from report import (CURRENT_FOLDER_ERROR, DEFAULT_MASKS, any_order, folder,
                    replaced, summary)

LONE = b"one\rtwo"
FIXED = b"one\r\ntwo"

# A current folder of more than 600 characters, beyond a 260-byte buffer.
DEEP = "/".join(c * 200 for c in "pqr")

CASES = [
    # The run starts where it is started, not above it.
    Case("starts_in_the_current_folder",
         {"above.txt": LONE, "here/a.txt": LONE, "here/below/b.txt": LONE},
         (DEFAULT_MASKS, folder("here"), replaced("here/a.txt"),
          folder("here/below"), replaced("here/below/b.txt"), summary(2)),
         changes={"here/a.txt": FIXED, "here/below/b.txt": FIXED}, cwd="here"),
    Case("long_current_folder",
         {f"{DEEP}/a.txt": LONE, f"{DEEP}/s/b.htm": LONE},
         (DEFAULT_MASKS, folder(DEEP), replaced(f"{DEEP}/a.txt"),
          folder(f"{DEEP}/s"), replaced(f"{DEEP}/s/b.htm"), summary(2)),
         changes={f"{DEEP}/a.txt": FIXED, f"{DEEP}/s/b.htm": FIXED}, cwd=DEEP,
         needs=("current_folder_past_260",)),
    # The count is of files rewritten, not of files seen.
    Case("count_is_of_rewrites",
         {"a.txt": LONE, "b/ok.txt": b"fine\r\n", "c/d.htm": LONE,
          "e/empty.html": b""},
         (DEFAULT_MASKS, folder(), replaced("a.txt"),
          any_order(folder("b"), [folder("c"), replaced("c/d.htm")],
                    folder("e")),
          summary(2)),
         changes={"a.txt": FIXED, "c/d.htm": FIXED}),
]


class RunCases(unittest.TestCase):

    def test_deleted_current_folder(self):
        for args in ((), ("-t", "-m=*.c")):
            with self.subTest(args=args):
                scratch = Scratch(self)
                scratch.build({"a.txt": LONE, "gone": Folder()})
                result = scratch.run(args, cwd="gone", remove_cwd=True)
                del scratch.before["gone"]
                scratch.check(result, [CURRENT_FOLDER_ERROR], status=1)


add_cases(RunCases, CASES)

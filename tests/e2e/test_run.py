"""The run: the mask line, the current folder, the summary."""

import os
import shutil
import subprocess
import unittest

import target as targets
from fixtures import FIXED_INSIDE, LONE_INSIDE
from harness import Case, Folder, Scratch, add_cases
from report import (CURRENT_FOLDER_ERROR, DEFAULT_MASKS, any_order, folder, line,
                    replaced, report_matches, summary)
from safety_tools import read_file

# A current folder of more than 600 characters, beyond a 260-byte buffer.
DEEP = "/".join(c * 200 for c in "pqr")

CASES = [
    # The run starts where it is started, not above it.
    Case("starts_in_the_current_folder",
         {"above.txt": LONE_INSIDE, "here/a.txt": LONE_INSIDE, "here/below/b.txt": LONE_INSIDE},
         (DEFAULT_MASKS, folder("here"), replaced("here/a.txt"),
          folder("here/below"), replaced("here/below/b.txt"), summary(2)),
         changes={"here/a.txt": FIXED_INSIDE, "here/below/b.txt": FIXED_INSIDE}, cwd="here"),
    Case("long_current_folder",
         {f"{DEEP}/a.txt": LONE_INSIDE, f"{DEEP}/s/b.htm": LONE_INSIDE},
         (DEFAULT_MASKS, folder(DEEP), replaced(f"{DEEP}/a.txt"),
          folder(f"{DEEP}/s"), replaced(f"{DEEP}/s/b.htm"), summary(2)),
         changes={f"{DEEP}/a.txt": FIXED_INSIDE, f"{DEEP}/s/b.htm": FIXED_INSIDE}, cwd=DEEP,
         needs=("current_folder_past_260",)),
    # The count is of files rewritten, not of files seen.
    Case("count_is_of_rewrites",
         {"a.txt": LONE_INSIDE, "b/ok.txt": b"fine\r\n", "c/d.htm": LONE_INSIDE,
          "e/empty.html": b""},
         (DEFAULT_MASKS, folder(), replaced("a.txt"),
          any_order(folder("b"), [folder("c"), replaced("c/d.htm")],
                    folder("e")),
          summary(2)),
         changes={"a.txt": FIXED_INSIDE, "c/d.htm": FIXED_INSIDE}),
    *[Case("deleted_current_folder" + suffix, {"a.txt": LONE_INSIDE, "gone": Folder()},
           (CURRENT_FOLDER_ERROR,), args=args, status=1, cwd="gone", remove_cwd=True)
      for suffix, args in (("", ()), ("_with_t_and_masks", ("-t", "-m=*.c")))],
]


class RunCases(unittest.TestCase):

    def test_started_in_the_root_folder(self):
        # In a root of the case's own (a chroot holding nelvo, the libraries
        # it loads and the case's files): the root's line is empty and every
        # path reads "/name", files in the root and below are repaired.
        targets.require("chroot")
        if os.geteuid() != 0 or not shutil.which("chroot"):
            self.skipTest("a root of the case's own needs chroot and root's rights")
        nelvo = targets.current().nelvo
        loads = subprocess.run(["ldd", nelvo], capture_output=True, text=True).stdout
        libraries = [w for w in loads.split() if w.startswith("/")]
        if any("san" in os.path.basename(lib) for lib in libraries):
            self.skipTest("a sanitizer's runtime needs /proc, which this root lacks")
        scratch = Scratch(self)
        new_root = scratch.root
        shutil.copy(nelvo, os.path.join(new_root, "nelvo"))
        for lib in libraries:
            os.makedirs(os.path.dirname(new_root + lib), exist_ok=True)
            shutil.copy(lib, new_root + lib)
        # With no user database in the chroot, the undo journal's folder is
        # made in /var/tmp, as a system has it: a folder walked like any
        # other, holding no file of the masks.
        os.makedirs(os.path.join(new_root, "var", "tmp"))
        os.chmod(os.path.join(new_root, "var", "tmp"), 0o1777)
        files = {"a.txt": LONE_INSIDE, "sub/b.htm": LONE_INSIDE, "sub/deeper/c.html": LONE_INSIDE}
        for rel, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(new_root, rel)), exist_ok=True)
            with open(os.path.join(new_root, rel), "wb") as f:
                f.write(data)

        def visit(rel):
            """A folder's lines: its own, its file's rewrite, its subfolders'."""
            here = os.path.join(new_root, rel.lstrip("/"))
            items = [line(rel)]
            items += [line(f"replaced: {rel}/{n}") for n in sorted(os.listdir(here))
                      if os.path.isfile(os.path.join(here, n)) and
                      n.endswith((".txt", ".htm", ".html"))]
            subs = sorted(n for n in os.listdir(here) if os.path.isdir(os.path.join(here, n)))
            if subs:
                items.append(any_order(*[visit(f"{rel}/{n}") for n in subs]))
            return items

        run = subprocess.run([shutil.which("chroot"), new_root, "/nelvo"], capture_output=True,
                             stdin=subprocess.DEVNULL, env={"PATH": "/"}, timeout=60)
        expect = [DEFAULT_MASKS] + visit("") + [summary(len(files))]
        ok, diff = report_matches(expect, run.stdout, new_root, targets.current())
        self.assertTrue(ok, diff)
        self.assertEqual((run.stderr, run.returncode), (b"", 0))
        for rel in files:
            self.assertEqual(read_file(os.path.join(new_root, rel)), FIXED_INSIDE, rel)

        # This root has no null device: a standard output closed at the start
        # is then held by a descriptor that cannot be written, so no file
        # takes it, and the run stops at its first line.
        for rel in files:
            with open(os.path.join(new_root, rel), "wb") as f:
                f.write(LONE_INSIDE)
        run = subprocess.run([shutil.which("chroot"), new_root, "/nelvo"],
                             stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env={"PATH": "/"}, timeout=60,
                             preexec_fn=lambda: os.close(1))
        self.assertEqual((run.stderr, run.returncode),
                         (b"Error-can't write the report: Bad file descriptor\n", 2))
        for rel in files:
            self.assertEqual(read_file(os.path.join(new_root, rel)), LONE_INSIDE, rel)


add_cases(RunCases, CASES)

"""With threads doing the files, a thread beside the walk reads the folders
the walk will list next. What it read serves the walk only where the
folder, as the walk opens it, is the one read and unchanged since: the
report and the bytes left are the ones a read made by the walk itself
gives. The trees here are old, as a user's are: a folder changed in the
last moments is never read ahead."""

import os
import unittest

import target as targets
from fixtures import CLEAN, FIXED, LONE
from harness import Scratch
from report import DEFAULT_MASKS, folder, replaced, report_matches, summary


def needs_processors() -> None:
    """nelvo reads folders ahead only with processors to spare for it beside
    the walk and the threads doing files."""
    if len(os.sched_getaffinity(0)) < 6:
        raise unittest.SkipTest("fewer than 6 processors: nelvo reads no "
                                "folder ahead here")


class ChangedAfterItWasRead(unittest.TestCase):

    def run_changed(self, change: str, text):
        """The run of a tree whose folder b has change made (text in it, or
        removed: None) after the thread beside the walk read b."""
        needs_processors()
        scratch = Scratch(self)
        scratch.build({"top.txt": CLEAN, "a/one.txt": LONE, "a/two.htm": CLEAN,
                       "b/three.txt": LONE, "b/four.txt": LONE})
        environment = targets.current().changing_after_list_environment(
            scratch.path(change), text)
        result = scratch.run([], environment=environment)
        self.assertEqual((result.stderr, result.status), (b"", 0))
        return scratch, result

    def expect(self, scratch: Scratch, result, in_b: list) -> None:
        """The report: a's repair and b's files as b now lists them, the
        two folders in the order the top lists them."""
        listed = [n for n in os.listdir(scratch.path("b")) if n in in_b]
        lines = {"a": [folder("a"), replaced("a/one.txt")],
                 "b": [folder("b")] + [replaced("b/" + n) for n in listed]}
        expect = [DEFAULT_MASKS, folder()]
        for name in os.listdir(scratch.root):
            expect += lines.get(name, [])
        expect.append(summary(1 + len(listed)))
        ok, diff = report_matches(expect, result.stdout, scratch.root,
                                  targets.current())
        self.assertTrue(ok, diff)
        for name in listed:
            with open(scratch.path("b/" + name), "rb") as f:
                self.assertEqual(f.read(), FIXED, name)

    def test_file_added_after_the_read_is_listed(self):
        """A file made in b after b was read ahead is listed and repaired,
        as the walk's own read of b would have it."""
        scratch, result = self.run_changed("b/new.txt", LONE)
        # The file is made only once b has been read ahead.
        self.assertTrue(os.path.exists(scratch.path("b/new.txt")),
                        "b was never read ahead: the change never came")
        self.expect(scratch, result, ["three.txt", "four.txt", "new.txt"])

    def test_file_removed_after_the_read_is_not_listed(self):
        """A file removed from b after b was read ahead is not named, and
        the others are repaired as ever."""
        scratch, result = self.run_changed("b/three.txt", None)
        self.assertFalse(os.path.exists(scratch.path("b/three.txt")))
        self.expect(scratch, result, ["four.txt"])


if __name__ == "__main__":
    unittest.main()

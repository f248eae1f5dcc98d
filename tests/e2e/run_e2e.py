#!/usr/bin/env python3
"""Runs nelvo's end-to-end cases against a built binary.

    run_e2e.py --nelvo build/nelvo [--faults LIB] [MODULE ...] [-v] [-k PATTERN]
    run_e2e.py --nelvo nelvo.exe --wine wine --helper nelvo_file_helper.exe

MODULE names test modules of this folder (test_walk, or walk); without one,
every test_*.py runs. Exits non-zero when any case fails. --junit FILE also
writes each case's outcome there, a skip with its reason, in JUnit's XML.
--preserve (or NELVO_E2E_PRESERVE=1, for a run through ctest) keeps the
scratch trees of the cases that fail and says where they are.

The runner is unittest's with a JUnit writer of its own, not pytest: the
pytest Debian ships (7.2) keeps temporary folders by age, not by outcome
(tmp_path_retention_policy came in 7.3), and has no report of its own for a
subTest (the first that fails ends the case, the rest unseen); a scratch
tree here holds mounts and folders too deep for a generic removal, and the
cases' platform differences are the Target's cannot table, not markers.
"""

import argparse
import os
import sys
import time
import traceback
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import target as targets  # noqa: E402


def make_target(args) -> targets.Target:
    """The one place that picks the platform the cases run against."""
    if args.wine:
        if not args.helper:
            sys.exit("run_e2e.py: --wine needs --helper nelvo_file_helper.exe")
        from wine_target import WineTarget
        return WineTarget(args.nelvo, args.wine, args.helper, args.faults,
                          args.check)
    for program in filter(None, (args.nelvo, args.check)):
        if not os.access(program, os.X_OK):
            sys.exit(f"run_e2e.py: {program} is not an executable")
    return targets.Target(args.nelvo, args.faults, args.check)


class RecordingResult(unittest.TextTestResult):
    """A text result that also notes each case's outcome, for --junit."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.outcomes = {}  # test id -> (outcome, message, seconds)
        self._started = {}

    def startTest(self, test):
        self._started[test.id()] = time.monotonic()
        super().startTest(test)

    @staticmethod
    def _short(err) -> str:
        """The exception's own first line, the failure's one-line message."""
        text = "".join(traceback.format_exception_only(err[0], err[1]))
        lines = [line.strip() for line in text.splitlines() if line.strip()]
        first = " ".join(lines[:2]) if lines and lines[0].endswith(":") \
            else (lines[0] if lines else "")
        return first[:200]

    def _note(self, test, outcome, message="", detail=""):
        # A case's subtests report under the case's own id; a failure of
        # one of them is the case's.
        test = getattr(test, "test_case", test)
        if outcome == "failed":
            harness.note_failure(test)
        seconds = time.monotonic() - self._started.get(test.id(), time.monotonic())
        was = self.outcomes.get(test.id())
        if was and was[0] == "failed":
            return
        self.outcomes[test.id()] = (outcome, message, seconds, detail)

    def addSuccess(self, test):
        super().addSuccess(test)
        self._note(test, "passed")

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._note(test, "failed", self._short(err),
                   self._exc_info_to_string(err, test))

    def addError(self, test, err):
        super().addError(test, err)
        self._note(test, "failed", self._short(err),
                   self._exc_info_to_string(err, test))

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._note(test, "failed", f"{subtest._subDescription()}: "
                       f"{self._short(err)}", self._exc_info_to_string(err, test))

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self._note(test, "skipped", reason)

    def addExpectedFailure(self, test, err):
        # A known defect shown still there: the behaviour is not tested as
        # right, so it counts as not tested.
        super().addExpectedFailure(test, err)
        doc = test.shortDescription() or ""
        known = doc.partition("(known bug: ")[2].rstrip(")") or doc
        self._note(test, "skipped", "known bug: " + known)

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self._note(test, "failed", "a known bug is gone: take its mark away")

    def write_junit(self, path: str) -> None:
        suite = ElementTree.Element("testsuite", name="e2e")
        counts = {"failed": 0, "skipped": 0}
        for test_id, (outcome, message, seconds, detail) in sorted(
                self.outcomes.items()):
            classname, _, name = test_id.rpartition(".")
            case = ElementTree.SubElement(suite, "testcase", classname=classname,
                                          name=name, time=f"{seconds:.3f}")
            if outcome == "failed":
                counts["failed"] += 1
                ElementTree.SubElement(case, "failure",
                                       message=message).text = detail
            elif outcome == "skipped":
                counts["skipped"] += 1
                ElementTree.SubElement(case, "skipped", message=message)
        suite.set("tests", str(len(self.outcomes)))
        suite.set("failures", str(counts["failed"]))
        suite.set("skipped", str(counts["skipped"]))
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        ElementTree.ElementTree(suite).write(path, encoding="utf-8",
                                             xml_declaration=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nelvo", required=True,
                        help="the nelvo binary to test")
    parser.add_argument("--check", metavar="PATH",
                        help="the nelvo-check binary to test (default: the "
                             "one beside --nelvo)")
    parser.add_argument("--wine", metavar="WINE",
                        help="run nelvo.exe with this Wine")
    parser.add_argument("--helper", metavar="EXE",
                        help="with --wine: tests/windows' nelvo_file_helper.exe")
    parser.add_argument("--faults", metavar="LIB",
                        help="tests/faults' library (a write that fails "
                             "half-way, an append just before the lock, a "
                             "folder swapped for a link)")
    parser.add_argument("--junit", metavar="FILE",
                        help="also write each case's outcome to FILE")
    parser.add_argument("modules", nargs="*",
                        help="test modules to run (default: all)")
    parser.add_argument("-k", dest="patterns", action="append", default=[],
                        help="run only the tests whose name holds PATTERN")
    parser.add_argument("--preserve", action="store_true",
                        help="keep the scratch trees of failing cases "
                             f"(also {harness.PRESERVE}=1)")
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args()
    if args.preserve:
        os.environ[harness.PRESERVE] = "1"

    if args.junit and os.path.exists(args.junit):
        # A file left by an earlier run must not stand for this one.
        os.unlink(args.junit)
    tgt = make_target(args)
    targets.set_target(tgt)

    loader = unittest.TestLoader()
    if args.patterns:
        loader.testNamePatterns = [f"*{p}*" for p in args.patterns]
    if args.modules:
        names = [m if m.startswith("test_") else "test_" + m for m in args.modules]
        names = [n[:-3] if n.endswith(".py") else n for n in names]
        suite = loader.loadTestsFromNames(names)
    else:
        suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)

    print(f"nelvo end-to-end cases against {tgt.describe()} ({tgt.family})",
          flush=True)
    result = unittest.TextTestRunner(verbosity=2 if args.verbose else 1,
                                     resultclass=RecordingResult).run(suite)
    if args.junit:
        result.write_junit(args.junit)
    # A case that could not be set up here says why, even without -v.
    for case, reason in result.skipped:
        print(f"skipped {case.id()}: {reason}")
    for case, tree in harness.kept:
        print(f"kept {case}: {tree}")
    if result.testsRun == 0:
        print("run_e2e.py: no case ran", file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

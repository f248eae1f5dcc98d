#!/usr/bin/env python3
"""Runs nelvo's end-to-end cases against a built binary.

    run_e2e.py --nelvo build/nelvo [--faults LIB] [MODULE ...] [-v] [-k PATTERN]
    run_e2e.py --nelvo nelvo.exe --wine wine --helper nelvo_file_helper.exe

MODULE names test modules of this folder (test_walk, or walk); without one,
every test_*.py runs. Exits non-zero when any case fails.
"""

import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import target as targets  # noqa: E402


def make_target(args) -> targets.Target:
    """The one place that picks the platform the cases run against."""
    if args.wine:
        if not args.helper:
            sys.exit("run_e2e.py: --wine needs --helper nelvo_file_helper.exe")
        from wine_target import WineTarget
        return WineTarget(args.nelvo, args.wine, args.helper, args.faults)
    if not os.access(args.nelvo, os.X_OK):
        sys.exit(f"run_e2e.py: {args.nelvo} is not an executable")
    return targets.Target(args.nelvo, args.faults)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nelvo", required=True,
                        help="the nelvo binary to test")
    parser.add_argument("--wine", metavar="WINE",
                        help="run nelvo.exe with this Wine")
    parser.add_argument("--helper", metavar="EXE",
                        help="with --wine: tests/windows' nelvo_file_helper.exe")
    parser.add_argument("--faults", metavar="LIB",
                        help="tests/faults' library (a write that fails "
                             "half-way, an append just before the lock, a "
                             "folder swapped for a link)")
    parser.add_argument("modules", nargs="*",
                        help="test modules to run (default: all)")
    parser.add_argument("-k", dest="patterns", action="append", default=[],
                        help="run only the tests whose name holds PATTERN")
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args()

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
    result = unittest.TextTestRunner(verbosity=2 if args.verbose else 1).run(suite)
    # A case that could not be set up here says why, even without -v.
    for case, reason in result.skipped:
        print(f"skipped {case.id()}: {reason}")
    if result.testsRun == 0:
        print("run_e2e.py: no case ran", file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The test command's closing summary: what each stage passed, failed and
skipped, and why each skip was a skip.

    test_summary.py BUILD_ROOT STAGE...

Each stage leaves, in BUILD_ROOT/STAGE/results/:
- status: the stage's exit status, or "skipped: REASON" for a stage left out;
- seconds: how long it took (optional);
- *.xml: JUnit results (ctest --output-junit, run_e2e.py --junit);
- *.txt: one outcome a line, "passed NAME", "failed NAME: WHY" or
  "skipped NAME: WHY", for the stages that are no test runner's.

A ctest case named like a JUnit file beside it (e2e, for e2e.xml) stands for
a whole suite: that file's cases are counted in its place. A stage that
failed with no failed case (a build that broke, say) counts one failure of
its own. The last line is the total, "total: N passed, N failed, N
skipped"; the exit status is 1 when anything failed.
"""

import os
import re
import sys
import textwrap
import xml.etree.ElementTree as ElementTree
from typing import Dict, List, Tuple

Outcome = Tuple[str, str, str]  # (passed|failed|skipped, name, why)


def gtest_skip_reason(output: str) -> str:
    """The message GTEST_SKIP() gave, from a case's output."""
    m = re.search(r": Skipped\n(.*?)\n*\[  SKIPPED \]", output, re.DOTALL)
    return " ".join(m.group(1).split()) if m and m.group(1).strip() else ""


def read_junit(path: str) -> Dict[str, Outcome]:
    outcomes = {}
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        name = case.get("name", "?")
        classname = case.get("classname", "")
        if classname and classname != name:
            name = f"{classname}.{name}"
        output = case.findtext("system-out") or ""
        failure = case.find("failure")
        if failure is None:
            failure = case.find("error")
        skipped = case.find("skipped")
        if failure is not None or case.get("status") == "fail":
            why = failure.get("message", "") if failure is not None else ""
            outcomes[name] = ("failed", name, why)
        elif skipped is not None or case.get("status") in ("notrun", "disabled"):
            why = gtest_skip_reason(output) or (
                skipped.get("message", "") if skipped is not None else "")
            outcomes[name] = ("skipped", name, why or "no reason given")
        else:
            outcomes[name] = ("passed", name, "")
    return outcomes


def read_lines(path: str) -> Dict[str, Outcome]:
    outcomes = {}
    with open(path, encoding="utf-8") as f:
        for text in f:
            text = text.rstrip("\n")
            if not text:
                continue
            outcome, _, rest = text.partition(" ")
            name, _, why = rest.partition(": ")
            if outcome not in ("passed", "failed", "skipped"):
                outcome, name, why = "failed", text, "unreadable outcome line"
            outcomes[name] = (outcome, name, why)
    return outcomes


def stage_outcomes(results: str) -> Tuple[List[Outcome], str]:
    """The stage's outcomes and its status line."""
    try:
        with open(os.path.join(results, "status"), encoding="utf-8") as f:
            status = f.read().strip()
    except FileNotFoundError:
        status = "not run"
    files = sorted(os.listdir(results)) if os.path.isdir(results) else []
    suites = {name[:-4]: os.path.join(results, name)
              for name in files if name.endswith(".xml")}
    outcomes: Dict[str, Outcome] = {}
    problems = []
    for name in files:
        path = os.path.join(results, name)
        try:
            if name.endswith(".txt"):
                outcomes.update(read_lines(path))
            elif name.endswith(".xml") and name != "ctest.xml":
                outcomes.update(read_junit(path))
        except (OSError, ElementTree.ParseError) as e:
            problems.append(("failed", name, f"unreadable results: {e}"))
    if "ctest" in suites:
        try:
            for name, outcome in read_junit(suites["ctest"]).items():
                if name in suites and name != "ctest":
                    # The suite's own file counts its cases; a runner that
                    # failed without a failed case still counts once.
                    inner = read_junit(suites[name])
                    if outcome[0] == "failed" and not any(
                            o[0] == "failed" for o in inner.values()):
                        problems.append(("failed", name,
                                         "the runner failed: " + outcome[2]))
                    continue
                outcomes[name] = outcome
        except (OSError, ElementTree.ParseError) as e:
            problems.append(("failed", "ctest.xml", f"unreadable results: {e}"))
    every = list(outcomes.values()) + problems
    if status not in ("0", "not run") and not status.startswith("skipped") and \
            not any(o[0] == "failed" for o in every):
        every.append(("failed", "stage", f"ended with status {status} "
                      "(a build or set-up step failed: see above)"))
    if status == "not run" and not every:
        every.append(("failed", "stage", "left no results (did it start?)"))
    return every, status


def took(results: str) -> str:
    try:
        with open(os.path.join(results, "seconds"), encoding="utf-8") as f:
            seconds = int(f.read())
    except (OSError, ValueError):
        return ""
    return f"   ({seconds // 60} min {seconds % 60:02d} s)"


def main() -> int:
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip())
    root, stages = sys.argv[1], sys.argv[2:]
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    print("== summary")
    for stage in stages:
        outcomes, status = stage_outcomes(os.path.join(root, stage, "results"))
        if status.startswith("skipped"):
            print(f"  {stage:<11} left out ({status[len('skipped: '):]})")
            continue
        counts = {key: sum(1 for o in outcomes if o[0] == key) for key in totals}
        for key in totals:
            totals[key] += counts[key]
        print(f"  {stage:<11} passed {counts['passed']:>4}   failed "
              f"{counts['failed']:>3}   skipped {counts['skipped']:>3}"
              f"{took(os.path.join(root, stage, 'results'))}")
        for _, name, why in sorted(o for o in outcomes if o[0] == "failed"):
            print(f"      FAILED {name}" + (f": {why}" if why else ""))
        # Skips grouped by their reason, so that one cause reads once.
        reasons: Dict[str, List[str]] = {}
        for _, name, why in sorted(o for o in outcomes if o[0] == "skipped"):
            reasons.setdefault(why, []).append(name)
        for why, names in sorted(reasons.items()):
            print(textwrap.fill(f"skipped ({len(names)}): {why}", width=100,
                                initial_indent="      ",
                                subsequent_indent="          "))
            print(textwrap.fill(", ".join(names), width=100,
                                initial_indent="          ",
                                subsequent_indent="          "))
    print(f"total: {totals['passed']} passed, {totals['failed']} failed, "
          f"{totals['skipped']} skipped")
    return 1 if totals["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Times nelvo against the floor and against what a user would write instead.

    run_bench.py [--build DIR] [--scratch DIR] [--report FILE]

Every contender runs on the same trees in one run of this script: the floor
(bench/floor.cpp), nelvo, a Perl one-liner over find, and a short Python
script (bench/user_script.py). Before every run the tree is put back as the
generator wrote it and flushed to disk, outside the timing, so that each run
starts from the same bytes with a warm cache. The cold scenarios (root only)
also drop the page cache before each run, and set the floor and nelvo beside
the disk's limit: the matching files read by 16 threads at once
(bench/parallel_read.cpp). Standard output goes to a file. The first run of
each contender on each tree is a warm-up whose result is checked byte for
byte against the expected tree and is not counted; the report gives the
median and the spread (fastest-slowest) of the counted runs, the ratio of the medians to the
floor's (and, cold, to the 16 readers'), and the peak resident memory of the
process tree (bench/measure.cpp takes both figures). While it runs, it says
after every round how far it has got and about how long the rest will take.

This is a benchmark, not a test: nothing here is part of ctest.
"""

import argparse
import hashlib
import os
import platform
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_trees  # noqa: E402
MIB = 1 << 20
LONE_CR = re.compile(rb"\r(?!\n)")
MASKS = (".txt", ".htm", ".html")

PERL_ONE_LINER = (
    r"find . -type f \( -iname '*.txt' -o -iname '*.htm' -o -iname '*.html' \)"
    r" -exec perl -0777 -pi -e 's/\r(?!\n)/\r\n/g' {} +")

# name, tree, title, cold. A cold scenario drops the system's page cache
# before each run (outside the timing), so that every byte comes from the
# disk; that needs root, and without it the cold scenarios are skipped.
SCENARIOS = [
    ("small-dirty", "small-dirty", "small files, with lone CRs", False),
    ("small-clean", "small-clean", "small files, no lone CR", False),
    ("folders-dirty", "folders-dirty",
     "small files in 400 even folders, with lone CRs", False),
    ("folders-clean", "folders-clean",
     "small files in 400 even folders, no lone CR", False),
    ("small-dirty-cold", "small-dirty",
     "small files, with lone CRs, cold cache", True),
    ("small-clean-cold", "small-clean", "small files, no lone CR, cold cache",
     True),
    ("folders-dirty-cold", "folders-dirty",
     "small files in 400 even folders, with lone CRs, cold cache", True),
    ("folders-clean-cold", "folders-clean",
     "small files in 400 even folders, no lone CR, cold cache", True),
    ("large-cr", "large-cr", "one large file, CR line ends", False),
    ("large-crlf", "large-crlf", "one large file, CR LF line ends", False),
    ("huge-folder", "huge-folder", "{entries:,} entries in one folder", False),
    ("deep-tree", "deep-tree",
     "{levels:,} folders deep, {name_bytes}-byte names", False),
]

# The scenarios of scale: the cost of a folder as large and a tree as deep
# as users have, set beside the floor. The user's scripts are left out: the
# Perl one-liner and the Python script cannot reach paths longer than the
# system takes in one call, and on a million files each takes minutes to
# show what the small trees show already.
SCALE = ("huge-folder", "deep-tree")

PARALLEL = "16 parallel readers"
BEFORE = "nelvo before"


def contenders(args):
    """Name, command and whether the contender only reads (its tree is then
    expected to be left as it was)."""
    nelvo = [args.nelvo]
    if args.workers:
        nelvo = ["env", "NELVO_WORKERS=%d" % args.workers, args.nelvo]
    tools = [
        ("floor", [args.floor], False),
        ("nelvo", nelvo, False),
    ]
    if args.nelvo_before:
        tools.append((BEFORE, [args.nelvo_before], False))
    tools += [
        ("perl one-liner", ["sh", "-c", PERL_ONE_LINER], False),
        ("python script", [sys.executable,
                           os.path.join(HERE, "user_script.py")], False),
        (PARALLEL, [args.parallel_read], True),
    ]
    return tools


def scenario_tools(tools, cold, name=""):
    """Cold runs set nelvo beside the floor and the disk's limit; the user's
    scripts, minutes each, tell nothing more there. Warm runs have no use
    for the disk's limit."""
    if name in SCALE:
        return [t for t in tools if t[0] in ("floor", "nelvo", BEFORE)]
    if cold:
        return [t for t in tools if t[0] not in ("perl one-liner",
                                                 "python script")]
    return [t for t in tools if t[0] != PARALLEL]


def drop_caches():
    """Writes the dirty pages out and drops the page cache, dentries and
    inodes; False when the system does not let this process."""
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def minutes(seconds):
    seconds = int(round(seconds))
    if seconds < 60:
        return "%d s" % seconds
    return "%d min %02d s" % (seconds // 60, seconds % 60)


class Progress:
    """Says after every round how far the run has got and about how long
    the rest will take, from the time each run has taken so far (a scenario
    not yet begun is costed like the last one begun on a tree of its kind,
    or like the runs so far)."""

    def __init__(self, plan):
        self.plan = plan  # [(scenario, runs)], in the order they run
        self.spent = {}  # scenario -> (seconds, runs)
        self.started = time.monotonic()

    def note(self, name, seconds):
        spent, runs = self.spent.get(name, (0.0, 0))
        self.spent[name] = (spent + seconds, runs + 1)

    def per_run(self, name):
        if name in self.spent:
            spent, runs = self.spent[name]
            return spent / runs
        kind = name.split("-")[0]
        cold = name.endswith("-cold")
        for other, (spent, runs) in reversed(list(self.spent.items())):
            if other.split("-")[0] == kind and other.endswith("-cold") == cold:
                return spent / runs
        total = sum(s for s, _ in self.spent.values())
        count = sum(r for _, r in self.spent.values())
        return total / count if count else 0.0

    def show(self, name, round_number, rounds):
        left = 0.0
        later = []
        for scenario, runs in self.plan:
            done = self.spent.get(scenario, (0.0, 0))[1]
            if done < runs:
                left += (runs - done) * self.per_run(scenario)
                if scenario != name:
                    later.append(scenario)
        print("  %s: round %d of %d done; %s elapsed, about %s left%s" %
              (name, round_number + 1, rounds,
               minutes(time.monotonic() - self.started), minutes(left),
               "" if not later else " (then %s)" % ", ".join(later)),
              flush=True)


def matches(name):
    return name.lower().endswith(MASKS)


def path_key(relative):
    """The path itself, or for one too long to keep by the thousand (a deep
    tree's), its end and a digest of the whole."""
    if len(relative) < 1024:
        return relative
    return "...%s (sha256 %s)" % (
        relative[-200:], hashlib.sha256(os.fsencode(relative)).hexdigest())


def tree_files(root):
    """(key, folder descriptor, name) for every regular file below root, in
    the order of sorted names; the descriptor is open until the next file is
    asked for. Each folder is reached relative to the one it is in, so that
    paths longer than the system takes in one call are walked too, and only
    the folders waiting to be listed are held open."""
    pending = [("", os.open(root, os.O_RDONLY | os.O_DIRECTORY))]
    try:
        while pending:
            relative, fd = pending.pop()
            try:
                with os.scandir(fd) as listing:
                    entries = sorted(listing, key=lambda e: e.name,
                                     reverse=True)
                for entry in entries:
                    path = relative + "/" + entry.name if relative else entry.name
                    if entry.is_dir(follow_symlinks=False):
                        pending.append((path, os.open(
                            entry.name, os.O_RDONLY | os.O_DIRECTORY |
                            os.O_NOFOLLOW, dir_fd=fd)))
                    elif entry.is_file(follow_symlinks=False):
                        yield path_key(path), fd, entry.name
            finally:
                os.close(fd)
    finally:
        for _, fd in pending:
            os.close(fd)


def read_at(fd, name):
    made = os.open(name, os.O_RDONLY, dir_fd=fd)
    with os.fdopen(made, "rb") as f:
        return f.read()


def digest(data):
    return hashlib.sha256(data).hexdigest()


def expected_digests(pristine):
    """What every file must hold after a correct run: its lone CRs repaired
    repaired when its name matches a mask, its bytes unchanged otherwise. Also
    the most bytes a repair must hold at once: the largest file, with its
    repaired copy when it needs one; and the files a repair rewrites."""
    expected = {}
    held = 0
    rewritten = []
    for key, fd, name in tree_files(pristine):
        data = read_at(fd, name)
        size = len(data)
        if matches(name):
            repaired = LONE_CR.sub(b"\r\n", data)
            if repaired != data:
                size += len(repaired)
                rewritten.append(key)
            data = repaired
        expected[key] = digest(data)
        held = max(held, size)
    return expected, held, rewritten


def check_tree(work, expected):
    """The first difference from the expected tree, or None."""
    seen = set()
    for key, fd, name in tree_files(work):
        seen.add(key)
        if key not in expected:
            return "unexpected file " + key
        if digest(read_at(fd, name)) != expected[key]:
            return "wrong bytes in " + key
    missing = set(expected) - seen
    if missing:
        return "missing file " + sorted(missing)[0]
    return None


def restore(args, tree, pristine, work, rewritten):
    """Puts the tree back as it was before the run. A million files take a
    minute to copy: only the files a repair rewrites are copied back into
    them. The deep tree is beyond cp: it is written anew, the same bytes."""
    if tree == "huge-folder" and os.path.exists(work):
        for key in rewritten:
            shutil.copyfile(os.path.join(pristine, key),
                            os.path.join(work, key))
    elif tree == "deep-tree":
        make_trees.remove_tree(work)
        make_trees.deep_tree(work, args.deep_levels, args.deep_name_bytes)
    else:
        make_trees.remove_tree(work)
        subprocess.run(["cp", "-a", pristine, work], check=True)
    os.sync()


def run_once(measure, command, work, log_folder):
    """Wall time in seconds, peak resident memory in bytes of the process
    and its waited-for children, exit status and standard error."""
    stdout_path = os.path.join(log_folder, "stdout")
    stderr_path = os.path.join(log_folder, "stderr")
    result_path = os.path.join(log_folder, "result")
    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        measured = subprocess.run([measure, result_path] + command, cwd=work,
                                  stdout=out, stderr=err)
    if measured.returncode != 0:
        return 0.0, 0, measured.returncode, b"nelvo_measure failed"
    with open(result_path) as f:
        seconds, peak, status = f.read().split()
    with open(stderr_path, "rb") as f:
        stderr = f.read()
    return float(seconds), int(peak), int(status), stderr


def machine():
    cpu = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if not line.strip():
                    break  # the first processor is enough
                key, _, value = line.partition(":")
                cpu[key.strip()] = value.strip()
    except OSError:
        pass
    model = cpu.get("model name", "unknown")
    if "cpu family" in cpu:
        model += " (family %s, model %s, %s MHz)" % (
            cpu["cpu family"], cpu.get("model", "?"),
            cpu.get("cpu MHz", "?").split(".")[0])
    memory = "unknown"
    try:
        with open("/proc/meminfo") as f:
            kib = int(f.readline().split()[1])
            memory = "%.1f GiB" % (kib / (1 << 20))
    except (OSError, ValueError, IndexError):
        pass
    return [("processors (nproc)", str(os.cpu_count())), ("CPU", model),
            ("memory", memory),
            ("system", "%s %s" % (platform.system(), platform.release()))]


def storage(path):
    """File system and device under path, as /proc/mounts and sysfs say."""
    best = ("", "unknown", "unknown")
    try:
        with open("/proc/mounts") as f:
            for line in f:
                source, target, kind = line.split()[:3]
                target = target.replace("\\040", " ")
                inside = path == target or path.startswith(
                    target.rstrip("/") + "/")
                if inside and len(target) >= len(best[0]):
                    best = (target, source, kind)
    except OSError:
        pass
    _, source, kind = best
    device = os.path.basename(source)
    rotational = None
    for name in (device, re.sub(r"p?\d+$", "", device)):
        try:
            with open("/sys/block/%s/queue/rotational" % name) as f:
                rotational = f.read().strip()
            break
        except OSError:
            continue
    text = "%s on %s" % (kind, device or source)
    if rotational is not None:
        text += " (rotational flag %s)" % rotational
    return text


def median(values):
    return statistics.median(values)


def format_table(headers, rows):
    lines = ["| " + " | ".join(headers) + " |",
             "|" + "|".join("---" for _ in headers) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build",
                        help="the build folder, where nelvo, the floor and "
                        "nelvo_measure are found (default: build)")
    parser.add_argument("--nelvo", help="default: BUILD/nelvo")
    parser.add_argument("--floor", help="default: BUILD/bench/nelvo_floor")
    parser.add_argument("--measure",
                        help="default: BUILD/bench/nelvo_measure")
    parser.add_argument("--parallel-read",
                        help="default: BUILD/bench/nelvo_parallel_read")
    parser.add_argument("--nelvo-before",
                        help="another build of nelvo, timed beside this one "
                        "as \"nelvo before\"")
    parser.add_argument("--scratch",
                        help="folder for the trees, kept for the next run "
                        "(default: a temporary folder, removed afterwards)")
    parser.add_argument("--report", help="also write the report here")
    parser.add_argument("--runs", type=int, default=7,
                        help="counted runs per contender on the small trees")
    parser.add_argument("--cold-runs", type=int, default=5,
                        help="counted runs per contender on the cold trees")
    parser.add_argument("--large-runs", type=int, default=5,
                        help="counted runs per contender on the large files")
    parser.add_argument("--scale-runs", type=int, default=3,
                        help="counted runs per contender on the scale trees")
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--large-mib", type=int, default=256)
    parser.add_argument("--huge-entries", type=int, default=1000000)
    parser.add_argument("--deep-levels", type=int, default=5000)
    parser.add_argument("--deep-name-bytes", type=int, default=200)
    parser.add_argument("--only", help="comma-separated contenders to time")
    parser.add_argument("--scenarios", help="comma-separated scenarios to time")
    parser.add_argument("--workers", type=int,
                        help="threads nelvo does its files with "
                             "(NELVO_WORKERS); default: nelvo's own count")
    args = parser.parse_args()
    args.nelvo = os.path.abspath(args.nelvo or
                                 os.path.join(args.build, "nelvo"))
    args.floor = os.path.abspath(
        args.floor or os.path.join(args.build, "bench", "nelvo_floor"))
    args.measure = os.path.abspath(
        args.measure or os.path.join(args.build, "bench", "nelvo_measure"))
    args.parallel_read = os.path.abspath(
        args.parallel_read or
        os.path.join(args.build, "bench", "nelvo_parallel_read"))
    programs = [args.nelvo, args.floor, args.measure, args.parallel_read]
    if args.nelvo_before:
        args.nelvo_before = os.path.abspath(args.nelvo_before)
        programs.append(args.nelvo_before)
    for program in programs:
        if not os.access(program, os.X_OK):
            parser.error("%s is not there: build first" % program)

    temporary = args.scratch is None
    scratch = os.path.abspath(
        tempfile.mkdtemp(prefix="nelvo-bench-") if temporary else args.scratch)
    os.makedirs(scratch, exist_ok=True)
    # The floor holds a descriptor for every level of the tree it is in.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and (hard == resource.RLIM_INFINITY
                                           or soft < hard):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    try:
        return bench(args, scratch)
    finally:
        make_trees.remove_tree(os.path.join(scratch, "work"))
        if temporary:
            make_trees.remove_tree(scratch)


def runs_of(args, name, cold):
    if cold:
        return args.cold_runs
    if name in SCALE:
        return args.scale_runs
    return args.runs if not name.startswith("large") else args.large_runs


def bench(args, scratch):
    trees = os.path.join(scratch, "trees")
    scenarios = [(name, tree, title.format(entries=args.huge_entries,
                                           levels=args.deep_levels,
                                           name_bytes=args.deep_name_bytes),
                  cold) for name, tree, title, cold in SCENARIOS]
    if args.scenarios:
        scenarios = [s for s in scenarios if s[0] in args.scenarios.split(",")]
    print("writing the trees into %s (once; a few minutes the first time)" %
          trees, flush=True)
    command = [sys.executable, os.path.join(HERE, "make_trees.py"), trees,
               "--files", str(args.files), "--large-mib", str(args.large_mib)]
    if any(s[0] in SCALE for s in scenarios):
        command += ["--scale", "--huge-entries", str(args.huge_entries),
                    "--deep-levels", str(args.deep_levels),
                    "--deep-name-bytes", str(args.deep_name_bytes)]
    subprocess.run(command, check=True)
    work_root = os.path.join(scratch, "work")
    os.makedirs(work_root, exist_ok=True)

    tools = contenders(args)
    if args.only:
        wanted = args.only.split(",")
        tools = [t for t in tools
                 if t[0] in wanted or t[0] in ("floor", PARALLEL)]
    skipped = []
    if any(s[3] for s in scenarios) and not drop_caches():
        skipped = [s[0] for s in scenarios if s[3]]
        print("the cold scenarios are skipped: dropping the page cache needs "
              "root", flush=True)
        scenarios = [s for s in scenarios if not s[3]]

    plan = []
    for name, _, _, cold in scenarios:
        rounds = runs_of(args, name, cold) + 1
        plan.append((name, rounds * len(scenario_tools(tools, cold, name))))
    progress = Progress(plan)
    print("%d scenarios, %d runs in all" %
          (len(plan), sum(runs for _, runs in plan)), flush=True)

    results = {}
    failures = []
    # What a run costs in memory before it holds any file: the runtime's
    # own pages, measured in an empty folder.
    empty = os.path.join(work_root, "empty")
    os.makedirs(empty, exist_ok=True)
    baselines = {}
    for tool, command, _ in tools:
        if tool in ("floor", "nelvo", BEFORE):
            baselines[tool] = run_once(args.measure, command, empty,
                                       work_root)[1]
    shutil.rmtree(empty)
    for name, tree, title, cold in scenarios:
        pristine = os.path.join(trees, tree)
        work = os.path.join(work_root, tree)
        runs = runs_of(args, name, cold)
        here = scenario_tools(tools, cold, name)
        print("%s: expected bytes..." % name, flush=True)
        expected, held, rewritten = expected_digests(pristine)
        unchanged = None
        if any(reads for _, _, reads in here):
            unchanged = {key: digest(read_at(fd, file_name))
                         for key, fd, file_name in tree_files(pristine)}
        timings = {tool: [] for tool, _, _ in here}
        peaks = {tool: [] for tool, _, _ in here}
        for round_number in range(runs + 1):
            # A different order each round, so that no contender always
            # follows the same one.
            shift = round_number % len(here)
            for tool, command, reads in here[shift:] + here[:shift]:
                begun = time.monotonic()
                restore(args, tree, pristine, work, rewritten)
                if cold:
                    drop_caches()
                seconds, peak, status, stderr = run_once(
                    args.measure, command, work, work_root)
                progress.note(name, time.monotonic() - begun)
                if status != 0 or stderr:
                    failures.append("%s on %s: status %d, stderr %r" %
                                    (tool, name, status, stderr[:200]))
                if round_number == 0:
                    problem = check_tree(work, unchanged if reads else expected)
                    if problem:
                        failures.append("%s on %s: %s" % (tool, name, problem))
                    continue
                timings[tool].append(seconds)
                peaks[tool].append(peak)
            progress.show(name, round_number, runs + 1)
        results[name] = (title, timings, peaks, held)
        make_trees.remove_tree(work)

    report = make_report(args, scratch, scenarios, tools, results, baselines,
                         failures, skipped)
    print(report)
    if args.report:
        with open(args.report, "w") as f:
            f.write(report + "\n")
    return 1 if failures else 0


def make_report(args, scratch, scenarios, tools, results, baselines,
                failures, skipped):
    out = ["# nelvo benchmark", ""]
    rows = machine() + [("scratch storage", storage(scratch))]
    out.append(format_table(["machine", ""], [list(r) for r in rows]))
    out.append("")
    out.append("Small trees: %d files, and %d in 400 folders; large files: "
               "%d MiB. Median of %d runs (small, warm), %d runs (small, "
               "cold) and %d runs (large), after one warm-up run each." %
               (args.files, 2 * args.files, args.large_mib, args.runs,
                args.cold_runs, args.large_runs))
    if any(s[0] in SCALE for s in scenarios):
        out.append("")
        out.append("Scale trees: %d entries in one folder, and %d folders "
                   "deep with %d-byte names; median of %d runs after one "
                   "warm-up run each." % (args.huge_entries, args.deep_levels,
                                          args.deep_name_bytes,
                                          args.scale_runs))
    if skipped:
        out.append("")
        out.append("Skipped, since dropping the page cache needs root: " +
                   ", ".join(skipped) + ".")
    out.append("")
    verdicts = []
    n = args.large_mib
    for name, _, _, cold in scenarios:
        title, timings, peaks, held = results[name]
        floor = median(timings["floor"])
        limit = median(timings[PARALLEL]) if PARALLEL in timings else None
        rows = []
        for tool, _, _ in scenario_tools(tools, cold, name):
            t = median(timings[tool])
            row = [tool, "%.3f" % t,
                   "%.3f-%.3f" % (min(timings[tool]), max(timings[tool])),
                   "%.2fx" % (t / floor)]
            if limit:
                row.append("%.2fx" % (t / limit))
            row.append("%.1f" % (max(peaks[tool]) / MIB))
            rows.append(row)
        out.append("## %s (%s)" % (title, name))
        out.append("")
        headers = ["contender", "median s", "spread s", "to the floor"]
        if limit:
            headers.append("to 16 readers")
        out.append(format_table(headers + ["peak MiB"], rows))
        out.append("")
        if "nelvo" not in timings:
            continue
        nelvo = median(timings["nelvo"])
        if cold:
            verdicts.append(("%s: nelvo 2x faster than the floor" % name,
                             "%.2fx" % (floor / nelvo), floor / nelvo >= 2))
            if limit:
                verdicts.append(("%s: nelvo within 1.5x of 16 parallel "
                                 "readers" % name, "%.2fx" % (nelvo / limit),
                                 nelvo / limit <= 1.5))
        elif name == "huge-folder":
            verdicts.append(("%s: nelvo within 1.5x of the floor" % name,
                             "%.2fx" % (nelvo / floor), nelvo / floor <= 1.5))
        elif name == "deep-tree":
            peak = max(peaks["nelvo"]) / MIB
            verdicts.append(("%s: nelvo's peak memory under 100 MiB" % name,
                             "%.1f MiB" % peak, peak < 100))
        else:
            verdicts.append(("%s: nelvo within 1.15x of the floor" % name,
                             "%.2fx" % (nelvo / floor), nelvo / floor <= 1.15))
        for tool, factor in (("perl one-liner", 10), ("python script", 3)):
            if tool in timings:
                ratio = median(timings[tool]) / nelvo
                verdicts.append(("%s: nelvo %dx faster than the %s" %
                                 (name, factor, tool), "%.1fx" % ratio,
                                 ratio >= factor))
        if BEFORE in timings:
            grown = (max(peaks["nelvo"]) - max(peaks[BEFORE])) / MIB
            verdicts.append(("%s: nelvo's peak memory at most 1 MiB above "
                             "nelvo before's" % name, "%+.1f MiB" % grown,
                             grown <= 1))
        if name.startswith("large"):
            peak = max(peaks["nelvo"]) / MIB
            target = 2 * n + 1 if name == "large-cr" else n + 1
            # "About": within 3 % of the target, which leaves room for the
            # lone CRs' extra bytes in the repaired copy (2 % of this file).
            verdicts.append(("%s: nelvo peak memory about %d MiB" %
                             (name, target),
                             "%.1f MiB, %.1f MiB beyond the %.1f MiB it must "
                             "hold (floor: %.1f MiB beyond)" %
                             (peak, peak - held / MIB, held / MIB,
                              max(peaks["floor"]) / MIB - held / MIB),
                             peak <= target * 1.03))
    out.append("Peak memory in an empty folder: " + ", ".join(
        "%s %.1f MiB" % (tool, peak / MIB) for tool, peak in baselines.items()))
    out.append("")
    out.append("## Targets")
    out.append("")
    out.append(format_table(["target", "measured", "met"],
                            [[t, m, "yes" if ok else "**no**"]
                             for t, m, ok in verdicts]))
    if failures:
        out.append("")
        out.append("## Runs that went wrong")
        out.append("")
        out += ["- " + f for f in failures]
    return "\n".join(out)


if __name__ == "__main__":
    sys.exit(main())

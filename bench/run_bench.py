#!/usr/bin/env python3
"""Times nelvo against the floor and against what a user would write instead.

    run_bench.py [--build DIR] [--scratch DIR] [--report FILE]

Every contender runs on the same trees in one run of this script: the floor
(bench/floor.cpp), nelvo, a Perl one-liner over find, and a short Python
script (bench/user_script.py); and, in the check scenarios, nelvo-check
beside ripgrep given the same masks, each of which must name exactly the
files that a repair rewrites. Before every run the tree is put back as the
generator wrote it and flushed to disk, outside the timing, so that each run
starts from the same bytes with a warm cache; the check scenarios, whose
contenders write nothing, put the tree back once and read every file once
before their first run, so that no contender pays an access-time update that
another does not. The cold scenarios (root only)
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
MASKS = (".txt", ".htm", ".html")
# ripgrep given the masks as globs, taken in any letter case as nelvo takes
# them, into hidden folders and past ignore files as nelvo goes, and into
# every file whatever it holds; -U lets the pattern see the byte after a CR.
RIPGREP_ARGS = ["--no-config", "-l", "-U", "--pcre2", "--hidden",
                "--no-ignore", "--binary"] + [
                    a for mask in MASKS for a in ("--iglob", "*" + mask)] + [
                    r"\r(?!\n)"]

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
    ("only-cr", "only-cr", "one file of {only_cr_mib:,} MiB, nothing but CRs",
     False),
    ("small-dirty-check", "small-dirty",
     "small files, with lone CRs: which need repair", False),
    ("small-clean-check", "small-clean",
     "small files, no lone CR: which need repair", False),
    ("folders-dirty-check", "folders-dirty",
     "small files in 400 even folders, with lone CRs: which need repair",
     False),
    ("folders-clean-check", "folders-clean",
     "small files in 400 even folders, no lone CR: which need repair", False),
    ("large-cr-check", "large-cr",
     "one large file, CR line ends: whether it needs repair", False),
    ("large-crlf-check", "large-crlf",
     "one large file, CR LF line ends: whether it needs repair", False),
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
CHECK = "nelvo-check"
CHECK_BEFORE = "nelvo-check before"
RIPGREP = "ripgrep"
CHECKERS = (CHECK, CHECK_BEFORE, RIPGREP)
LARGE = ("large-cr", "large-crlf", "only-cr")


def checking(name):
    return name.endswith("-check")


def contenders(args):
    """Name, command and whether the contender only reads (its tree is then
    expected to be left as it was)."""
    nelvo = [args.nelvo]
    if args.workers:
        # nelvo takes a thread a processor it may run on, up to six.
        nelvo = ["taskset", "-c", "0-%d" % (args.workers - 1), args.nelvo]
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
        (CHECK, [args.check, "-q"], True),
    ]
    if args.check_before:
        tools.append((CHECK_BEFORE, [args.check_before, "-q"], True))
    tools.append((RIPGREP, [args.rg] + RIPGREP_ARGS, True))
    return tools


def reference(name):
    """The contender the others are set beside."""
    return RIPGREP if checking(name) else "floor"


def scenario_tools(tools, cold, name=""):
    """Cold runs set nelvo beside the floor and the disk's limit; the user's
    scripts, minutes each, tell nothing more there. Warm runs have no use
    for the disk's limit. The check scenarios set nelvo-check beside
    ripgrep. A file of nothing but CRs takes the user's scripts minutes and
    many times its size in memory."""
    if checking(name):
        return [t for t in tools if t[0] in CHECKERS]
    tools = [t for t in tools if t[0] not in CHECKERS]
    if name in SCALE or name == "only-cr":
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


CHUNK = 8 << 20


def chunks_at(fd, name):
    """The file's bytes, CHUNK at a time: a file of a GiB is never held
    whole."""
    made = os.open(name, os.O_RDONLY, dir_fd=fd)
    with os.fdopen(made, "rb") as f:
        while True:
            chunk = f.read(CHUNK)
            if not chunk:
                return
            yield chunk


def digest_at(fd, name):
    h = hashlib.sha256()
    for chunk in chunks_at(fd, name):
        h.update(chunk)
    return h.hexdigest()


def repaired_digest_at(fd, name):
    """The digest of the file with every lone CR made CR LF, whether that
    changed it, and its size. Every CR LF made a CR and then every CR made CR
    LF is the repair, at C's speed even for a file of nothing but CRs; a CR
    at a chunk's end waits for the next chunk's first byte."""
    h = hashlib.sha256()
    changed = False
    size = 0
    held = b""
    for chunk in chunks_at(fd, name):
        size += len(chunk)
        data = held + chunk
        held = b""
        if data.endswith(b"\r"):
            data, held = data[:-1], b"\r"
        repaired = data.replace(b"\r\n", b"\r").replace(b"\r", b"\r\n")
        changed = changed or len(repaired) != len(data)
        h.update(repaired)
    if held:
        h.update(b"\r\n")
        changed = True
    return h.hexdigest(), changed, size


def expected_digests(pristine):
    """What every file must hold after a correct run: its lone CRs repaired
    when its name matches a mask, its bytes unchanged otherwise. Also the
    size of the largest file, and the files a repair rewrites."""
    expected = {}
    largest = 0
    rewritten = []
    for key, fd, name in tree_files(pristine):
        if matches(name):
            expected[key], changed, size = repaired_digest_at(fd, name)
            if changed:
                rewritten.append(key)
        else:
            expected[key] = digest_at(fd, name)
            size = os.stat(name, dir_fd=fd).st_size
        largest = max(largest, size)
    return expected, largest, rewritten


def read_every_file(root):
    """Reads every file once, as a reader that moves access times does."""
    for _, fd, name in tree_files(root):
        for _ in chunks_at(fd, name):
            pass


def named_files(tool, work, log_folder):
    """The files a check contender named, relative to the tree's top."""
    with open(os.path.join(log_folder, "stdout"), "rb") as f:
        lines = f.read().decode("utf-8", "surrogateescape").splitlines()
    if tool == RIPGREP:
        return {line[2:] if line.startswith("./") else line for line in lines}
    prefix = "needs repair: " + work + "/"
    return {line[len(prefix):] for line in lines if line.startswith(prefix)}


def check_status(tool, dirty):
    """The exit status a check contender gives a tree: nelvo-check 1 when
    something needs repair, ripgrep 0 when something matched."""
    if tool == RIPGREP:
        return 0 if dirty else 1
    return 1 if dirty else 0


def check_tree(work, expected):
    """The first difference from the expected tree, or None."""
    seen = set()
    for key, fd, name in tree_files(work):
        seen.add(key)
        if key not in expected:
            return "unexpected file " + key
        if digest_at(fd, name) != expected[key]:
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
    try:
        ripgrep = subprocess.run(["rg", "--version"], capture_output=True,
                                 text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        ripgrep = "not found"
    return [("processors (nproc)", str(os.cpu_count())), ("CPU", model),
            ("memory", memory),
            ("system", "%s %s" % (platform.system(), platform.release())),
            ("ripgrep", ripgrep + ", its own default of threads")]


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
    parser.add_argument("--check", help="default: BUILD/nelvo-check")
    parser.add_argument("--check-before",
                        help="another build of nelvo-check, timed beside this "
                        "one as \"nelvo-check before\"")
    parser.add_argument("--rg", default="rg",
                        help="ripgrep (default: rg on the PATH)")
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
    parser.add_argument("--only-cr-mib", type=int, default=1024)
    parser.add_argument("--huge-entries", type=int, default=1000000)
    parser.add_argument("--deep-levels", type=int, default=5000)
    parser.add_argument("--deep-name-bytes", type=int, default=200)
    parser.add_argument("--only", help="comma-separated contenders to time")
    parser.add_argument("--scenarios", help="comma-separated scenarios to time")
    parser.add_argument("--workers", type=int,
                        help="run nelvo on this many processors (taskset), "
                             "which gives it as many threads, up to 6; "
                             "default: all of them")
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
    args.check = os.path.abspath(args.check or
                                 os.path.join(args.build, "nelvo-check"))
    programs = [args.nelvo, args.floor, args.measure, args.parallel_read,
                args.check]
    if args.nelvo_before:
        args.nelvo_before = os.path.abspath(args.nelvo_before)
        programs.append(args.nelvo_before)
    if args.check_before:
        args.check_before = os.path.abspath(args.check_before)
        programs.append(args.check_before)
    rg = shutil.which(args.rg)
    if not rg:
        parser.error("ripgrep (%s) is not there: NELVO_DEPS=bench bash "
                     "scripts/install-deps.sh installs it" % args.rg)
    args.rg = rg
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
    return args.large_runs if tree_of(name) in LARGE else args.runs


def tree_of(name):
    return name[:-len("-check")] if checking(name) else name


def bench(args, scratch):
    trees = os.path.join(scratch, "trees")
    scenarios = [(name, tree, title.format(entries=args.huge_entries,
                                           levels=args.deep_levels,
                                           name_bytes=args.deep_name_bytes,
                                           only_cr_mib=args.only_cr_mib),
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
    if any(s[0] == "only-cr" for s in scenarios):
        command += ["--only-cr", "--only-cr-mib", str(args.only_cr_mib)]
    subprocess.run(command, check=True)
    work_root = os.path.join(scratch, "work")
    os.makedirs(work_root, exist_ok=True)

    tools = contenders(args)
    if args.only:
        wanted = args.only.split(",")
        tools = [t for t in tools
                 if t[0] in wanted or t[0] in ("floor", PARALLEL, RIPGREP)]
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
        if tool in ("floor", "nelvo", BEFORE) + CHECKERS:
            baselines[tool] = run_once(args.measure, command, empty,
                                       work_root)[1]
    shutil.rmtree(empty)
    for name, tree, title, cold in scenarios:
        pristine = os.path.join(trees, tree)
        work = os.path.join(work_root, tree)
        runs = runs_of(args, name, cold)
        here = scenario_tools(tools, cold, name)
        print("%s: expected bytes..." % name, flush=True)
        expected, largest, rewritten = expected_digests(pristine)
        unchanged = None
        if any(reads for _, _, reads in here):
            unchanged = {key: digest_at(fd, file_name)
                         for key, fd, file_name in tree_files(pristine)}
        timings = {tool: [] for tool, _, _ in here}
        peaks = {tool: [] for tool, _, _ in here}
        named = {}
        if checking(name):
            # Nothing is written: the tree is put back once and every file
            # read once, so that the access times are newer than the change
            # times the copy gave and no run updates them.
            restore(args, tree, pristine, work, rewritten)
            read_every_file(work)
        for round_number in range(runs + 1):
            # A different order each round, so that no contender always
            # follows the same one.
            shift = round_number % len(here)
            for tool, command, reads in here[shift:] + here[:shift]:
                begun = time.monotonic()
                if not checking(name):
                    restore(args, tree, pristine, work, rewritten)
                if cold:
                    drop_caches()
                seconds, peak, status, stderr = run_once(
                    args.measure, command, work, work_root)
                progress.note(name, time.monotonic() - begun)
                want = (check_status(tool, bool(rewritten))
                        if checking(name) else 0)
                if status != want or stderr:
                    failures.append("%s on %s: status %d, stderr %r" %
                                    (tool, name, status, stderr[:200]))
                if checking(name):
                    found = named_files(tool, work, work_root)
                    right = named.get(tool, (0, True))[1]
                    named[tool] = (len(found),
                                   right and found == set(rewritten))
                    if found != set(rewritten):
                        wrong = sorted(found ^ set(rewritten))
                        failures.append(
                            "%s on %s: named %d files, the repair rewrites "
                            "%d (first difference: %s)" %
                            (tool, name, len(found), len(rewritten),
                             wrong[0]))
                if round_number == 0:
                    problem = check_tree(work, unchanged if reads else expected)
                    if problem:
                        failures.append("%s on %s: %s" % (tool, name, problem))
                    continue
                timings[tool].append(seconds)
                peaks[tool].append(peak)
            progress.show(name, round_number, runs + 1)
        results[name] = (title, timings, peaks, largest, named,
                         len(rewritten))
        make_trees.remove_tree(work)

    report = make_report(args, scratch, scenarios, tools, results, baselines,
                         failures, skipped)
    print(report)
    if args.report:
        with open(args.report, "w") as f:
            f.write(report + "\n")
    return 1 if failures else 0


def large_peak_verdict(name, tool, peaks, largest):
    """The peak of a run over a file of n bytes against 2n + 64 MiB, said as
    n and what the run held beyond it, beside the floor's where it ran."""
    n = largest / MIB
    peak = max(peaks[tool]) / MIB
    measured = "%.1f MiB: n + %.1f MiB" % (peak, peak - n)
    if "floor" in peaks:
        measured += " (floor: n + %.1f MiB)" % (max(peaks["floor"]) / MIB - n)
    return ("%s: %s's peak memory at most 2n + 64 MiB (n = %.1f MiB)" %
            (name, tool, n), measured, peak <= 2 * n + 64)


def check_verdicts(name, timings, peaks, largest, named, rewritten):
    verdicts = []
    ratio = median(timings[CHECK]) / median(timings[RIPGREP])
    verdicts.append(("%s: nelvo-check no slower than ripgrep" % name,
                     "%.2fx" % ratio, ratio <= 1.0))
    # Every run's files were compared with those the repair rewrites; a
    # difference is listed under the runs that went wrong.
    counts = ", ".join("%s %d" % (tool, named[tool][0])
                       for tool in sorted(named))
    verdicts.append(("%s: nelvo-check and ripgrep name exactly the files the "
                     "repair rewrites, in every run" % name,
                     counts + " (%d rewritten)" % rewritten,
                     all(right for _, right in named.values())))
    if tree_of(name) in LARGE:
        # Read a block at a time, the file is never held: the check's peak
        # stays that of a small tree whatever the file's size.
        n = largest / MIB
        peak = max(peaks[CHECK]) / MIB
        verdicts.append(("%s: nelvo-check's peak memory does not grow with "
                         "the file: under 16 MiB (n = %.1f MiB)" % (name, n),
                         "%.1f MiB (ripgrep: %.1f MiB)" %
                         (peak, max(peaks[RIPGREP]) / MIB), peak < 16))
    return verdicts


def make_report(args, scratch, scenarios, tools, results, baselines,
                failures, skipped):
    out = ["# nelvo benchmark", ""]
    rows = machine() + [("scratch storage", storage(scratch))]
    out.append(format_table(["machine", ""], [list(r) for r in rows]))
    out.append("")
    out.append("Small trees: %d files, and %d in 400 folders; large files: "
               "%d MiB; nothing but CRs: %d MiB. Median of %d runs (small, "
               "warm), %d runs (small, cold) and %d runs (large), after one "
               "warm-up run each." %
               (args.files, 2 * args.files, args.large_mib, args.only_cr_mib,
                args.runs, args.cold_runs, args.large_runs))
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
    for name, _, _, cold in scenarios:
        title, timings, peaks, largest, named, rewritten = results[name]
        base = reference(name)
        floor = median(timings[base])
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
        headers = ["contender", "median s", "spread s",
                   "to " + ("the floor" if base == "floor" else base)]
        if limit:
            headers.append("to 16 readers")
        out.append(format_table(headers + ["peak MiB"], rows))
        out.append("")
        if checking(name):
            verdicts += check_verdicts(name, timings, peaks, largest, named,
                                       rewritten)
            continue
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
        elif name == "only-cr":
            verdicts.append(("%s: nelvo at most 1.2x the floor" % name,
                             "%.2fx" % (nelvo / floor), nelvo / floor <= 1.2))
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
        if name in LARGE:
            # nelvo holds the file whole, to put it back if the write fails,
            # and makes its copy a block at a time past a size: n and a
            # block, not the 2n or more of a whole copy beside the file.
            verdicts.append(large_peak_verdict(name, "nelvo", peaks,
                                               largest))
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

"""The end-to-end harness: scratch trees, runs of the real binary, exact checks.

A case builds a tree in a scratch folder, runs nelvo in it with its
arguments, and checks: the exact report on standard output (report.py), an
empty standard error, the exit status, and the tree left on disk: every
entry's kind and bytes, and the files' times. A file not rewritten keeps its
last-write time to the nanosecond, even without -t; a rewritten one moves it,
or with -t keeps both its last-access and last-write times. What differs
between platforms is the Target's (target.py).

A case is written one way: as a Case row (add_cases makes it a test
method), which says what its run meets besides the tree (faults preloaded,
a file held or open, another user, a file system, limits, a signal at a
pause) and what the run must leave. A case stays a method of its own only
where its checks are not those of one run: a race against threads or other
runs, a measured limit, a report too large to spell out.
"""

import contextlib
import dataclasses
import errno
import os
import pwd
import re
import resource
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import unittest
from typing import Callable, Dict, List, Optional, Sequence, Tuple, Union

import target as targets
from report import Item, folder, masks, report_matches, scratch_path, summary

# Times every file of a scratch tree starts with: long past, distinct from each
# other, with nanoseconds that a rounding or a swap would change.
OLD_ACCESS_NS = 1111111111 * 10**9 + 987654321
OLD_WRITE_NS = 1234567890 * 10**9 + 123456789

# Files larger than this are compared by size, times and their first
# HEAD_COMPARED bytes only (the sparse 4 GiB file is never read whole).
LARGEST_COMPARED = 64 << 20
HEAD_COMPARED = 4096


@dataclasses.dataclass(frozen=True)
class File:
    data: bytes
    mode: int = 0o644


@dataclasses.dataclass(frozen=True)
class Folder:
    mode: int = 0o755


@dataclasses.dataclass(frozen=True)
class Link:
    """A symbolic link, its target as written (relative or absolute)."""
    to: str


@dataclasses.dataclass(frozen=True)
class Fifo:
    pass


@dataclasses.dataclass(frozen=True)
class Socket:
    pass


@dataclasses.dataclass(frozen=True)
class Device:
    """A character device, the one /dev/null is; needs root's right to make
    it, or the case is skipped."""
    pass


@dataclasses.dataclass(frozen=True)
class Sparse:
    """A regular file of size bytes with no data blocks past its first bytes,
    head."""
    size: int
    head: bytes = b""


Entry = Union[bytes, File, Folder, Link, Fifo, Socket, Device, Sparse]


@dataclasses.dataclass
class Result:
    stdout: bytes
    stderr: bytes
    status: int


@dataclasses.dataclass(frozen=True)
class State:
    """One entry of a tree as found on disk."""
    kind: str
    data: Optional[bytes] = None  # file bytes, or link target
    size: int = 0
    mode: int = 0
    access_ns: int = 0
    write_ns: int = 0
    # A file too large to compare whole: its first bytes.
    head: Optional[bytes] = None


# A failing case's trees are kept where they were made, for a look at what
# it left, when this variable is 1 (run_e2e.py --preserve sets it); a file
# system the case mounted is unmounted all the same.
PRESERVE = "NELVO_E2E_PRESERVE"

# The first line of a sanitizer's report on what nelvo did, in a sanitizer
# build; not the line of one that could not start, which the cases that
# probe for room take for a reason to skip.
SANITIZER_REPORT = re.compile(
    rb"^(==\d+==)?(WARNING: Thread|ERROR: Address|ERROR: Leak)Sanitizer: |"
    rb": runtime error: ", re.MULTILINE)

# The cases that failed so far (the runner notes them), and the trees kept.
_failed: set = set()
kept: List[Tuple[str, str]] = []  # (case, tree)


def interrupted_after_first_rewrite(command: list, cwd: str, env: dict, *,
                                    ignoring: bool = False) -> Result:
    """command run in cwd and interrupted, as Ctrl-C would, once its report
    names a first rewritten file; a run that hangs is ended, and its result
    then shows it. ignoring: started as a parent starts it that ignores
    Ctrl-C (Target.ignoring_ctrl_c)."""
    tgt = targets.current()
    preexec = None
    if ignoring:
        command, preexec = tgt.ignoring_ctrl_c(command)
    run = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           preexec_fn=preexec)
    watchdog = threading.Timer(tgt.timeout, run.kill)
    watchdog.start()
    try:
        seen = b""
        while b"replaced: " not in seen:
            line = run.stdout.readline()
            if not line:
                break
            seen += line
        if ignoring:
            tgt.interrupt_started(run, cwd)
        else:
            tgt.interrupt(run)
        # Through the same buffered reader: what readline read ahead is the
        # report too.
        rest = run.stdout.read()
        stderr = run.stderr.read()
        run.wait()
    finally:
        watchdog.cancel()
        if run.poll() is None:
            run.kill()
            run.wait()
    return Result(seen + rest, stderr, run.returncode)


def note_failure(test: unittest.TestCase) -> None:
    """The runner's word that a case (or one of its subtests) failed."""
    _failed.add(test.id())


class Scratch:
    """A tree in a folder of its own, removed when the test ends (kept if
    the case failed and PRESERVE is set)."""

    def __init__(self, test: unittest.TestCase):
        self.test = test
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="nelvo-e2e-"))
        # Steps a removal takes first (a tree too deep for shutil).
        self._before_removal: list = []
        test.addCleanup(self._remove)
        journals = targets.current().journal_files()
        test.addCleanup(targets.current().sweep_journals, journals)
        self.before: Dict[str, State] = {}
        # Names in the root that belong to the case, not to the tree it
        # checks (a file system's image file).
        self.kept_out: set = set()

    def path(self, rel: str = "") -> str:
        return scratch_path(self.root, rel)

    def build(self, tree: Dict[str, Entry]) -> None:
        for rel in sorted(tree, key=lambda r: r.count("/")):
            self.add(rel, tree[rel])
        self.age()

    # Entries are made and read relative to their folder's descriptor, so
    # that a tree may go deeper than the system's longest path.

    def _open_folder(self, rel_folder: str, create: bool = False) -> int:
        fd = os.open(self.root, os.O_RDONLY | os.O_DIRECTORY)
        for name in filter(None, rel_folder.split("/")):
            if create:
                try:
                    os.mkdir(name, dir_fd=fd)
                except FileExistsError:
                    pass
            try:
                sub = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW,
                              dir_fd=fd)
            finally:
                os.close(fd)
            fd = sub
        return fd

    def add(self, rel: str, entry: Entry) -> None:
        rel_folder, _, name = rel.rpartition("/")
        fd = self._open_folder(rel_folder, create=True)
        try:
            self._make(fd, name, entry)
        finally:
            os.close(fd)

    def _make(self, at: int, name: str, entry: Entry) -> None:
        if isinstance(entry, bytes):
            entry = File(entry)
        if isinstance(entry, File):
            fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600,
                         dir_fd=at)
            try:
                view = memoryview(entry.data)
                while view:
                    view = view[os.write(fd, view):]
            finally:
                os.close(fd)
            os.chmod(name, entry.mode, dir_fd=at)
        elif isinstance(entry, Folder):
            try:
                os.mkdir(name, dir_fd=at)
            except FileExistsError:
                pass
            os.chmod(name, entry.mode, dir_fd=at)
        elif isinstance(entry, Link):
            os.symlink(entry.to, name, dir_fd=at)
        elif isinstance(entry, Fifo):
            os.mkfifo(name, dir_fd=at)
        elif isinstance(entry, Socket):
            self._bind_socket(at, name)
        elif isinstance(entry, Device):
            try:
                os.mknod(name, stat.S_IFCHR | 0o666, os.makedev(1, 3), dir_fd=at)
            except PermissionError as e:
                raise unittest.SkipTest(f"cannot make a device here: {e}")
        elif isinstance(entry, Sparse):
            fd = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=at)
            try:
                os.write(fd, entry.head)
                os.ftruncate(fd, entry.size)
            except OSError as e:
                os.unlink(name, dir_fd=at)
                raise unittest.SkipTest(f"no sparse file of {entry.size} bytes here: {e}")
            finally:
                os.close(fd)
        else:
            raise TypeError(entry)

    @staticmethod
    def _bind_socket(at: int, name: str) -> None:
        # A socket's address is short: bind by the bare name from its folder.
        here = os.getcwd()
        os.fchdir(at)
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(name)
            s.close()
        finally:
            os.chdir(here)

    def full_disk(self, rel: str, files: Dict[str, bytes]) -> None:
        """Mounts a 16 KiB tmpfs on the new folder rel, writes files (paths
        relative to rel) into it, and fills every page left; unmounted when
        the case ends. Skips the case where nothing can be mounted."""
        if os.geteuid() != 0:
            raise unittest.SkipTest("mounting a small tmpfs needs root")
        self.add(rel, Folder())
        mount_point = self.path(rel)
        mounted = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=16k,mode=0755", "nelvo-e2e",
             mount_point], capture_output=True, text=True)
        if mounted.returncode != 0:
            raise unittest.SkipTest("cannot mount a tmpfs here: " +
                                    mounted.stderr.strip())
        self.test.addCleanup(subprocess.run, ["umount", mount_point], check=True)
        for name, data in files.items():
            self.add(rel + "/" + name, data)
        try:
            with open(os.path.join(mount_point, "filler.bin"), "wb",
                      buffering=0) as f:
                while True:
                    f.write(b"\0" * 4096)
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise

    def age(self) -> None:
        """Gives every regular file and folder the old times, then notes the
        tree. A user's folders were mostly changed long before a run, and
        nelvo keeps a folder's read only for a folder not changed in the
        last moments (a coarse clock could hide a change made then)."""
        folders = []
        for rel, st, at, name in self._walk():
            if stat.S_ISREG(st.st_mode):
                os.utime(name, dir_fd=at, ns=(OLD_ACCESS_NS, OLD_WRITE_NS))
            elif stat.S_ISDIR(st.st_mode):
                folders.append(rel)
        # Deepest first, and after their files: neither moves a folder's
        # times once set.
        for rel in sorted(folders, key=lambda r: -r.count("/")) + [""]:
            try:
                os.utime(self.path(rel) if rel else self.root,
                         ns=(OLD_ACCESS_NS, OLD_WRITE_NS), follow_symlinks=False)
            except OSError as e:
                # A folder too deep for one path, or one a case closed.
                if e.errno not in (errno.ENAMETOOLONG, errno.EACCES, errno.EPERM):
                    raise
        self.before = self.snapshot()

    def reads_move_access_time(self) -> bool:
        probe = self.path(".atime-probe")
        with open(probe, "wb") as f:
            f.write(b"probe")
        os.utime(probe, ns=(OLD_ACCESS_NS, OLD_WRITE_NS))
        with open(probe, "rb") as f:
            f.read()
        moved = os.stat(probe).st_atime_ns != OLD_ACCESS_NS
        os.unlink(probe)
        return moved

    def _walk(self):
        """(rel, lstat, folder descriptor, name) for every entry below the
        root, never through a link. The descriptor is open until the next
        entry is asked for."""
        pending = [("", os.open(self.root, os.O_RDONLY | os.O_DIRECTORY))]
        try:
            while pending:
                rel_folder, fd = pending.pop()
                try:
                    entries = list(os.scandir(fd))
                except PermissionError:
                    entries = []  # a folder a case closed, seen by its owner
                try:
                    for entry in entries:
                        rel = f"{rel_folder}/{entry.name}" if rel_folder else entry.name
                        if rel in self.kept_out:
                            continue
                        st = entry.stat(follow_symlinks=False)
                        yield rel, st, fd, entry.name
                        if stat.S_ISDIR(st.st_mode):
                            try:
                                sub = os.open(entry.name, os.O_RDONLY | os.O_DIRECTORY
                                              | os.O_NOFOLLOW, dir_fd=fd)
                            except PermissionError:
                                continue
                            pending.append((rel, sub))
                finally:
                    os.close(fd)
        finally:
            for _, fd in pending:
                os.close(fd)

    def snapshot(self) -> Dict[str, State]:
        states = {}
        for rel, st, at, name in self._walk():
            mode = stat.S_IMODE(st.st_mode)
            if stat.S_ISREG(st.st_mode):
                data = head = None
                if st.st_size <= LARGEST_COMPARED:
                    data = self._read_quietly(at, name, st)
                else:
                    head = self._read_quietly(at, name, st, HEAD_COMPARED)
                states[rel] = State("file", data, st.st_size, mode,
                                    st.st_atime_ns, st.st_mtime_ns, head)
            elif stat.S_ISDIR(st.st_mode):
                states[rel] = State("folder", mode=mode)
            elif stat.S_ISLNK(st.st_mode):
                states[rel] = State("link", os.fsencode(os.readlink(name, dir_fd=at)))
            elif stat.S_ISFIFO(st.st_mode):
                states[rel] = State("fifo", mode=mode)
            elif stat.S_ISSOCK(st.st_mode):
                states[rel] = State("socket", mode=mode)
            else:
                states[rel] = State("other", mode=mode)
        return states

    @staticmethod
    def _read_quietly(at: int, name: str, st: os.stat_result,
                      most: Optional[int] = None) -> bytes:
        """A file's bytes (its first most), its last-access time left as it
        was: the times the cases check are the ones the tree was given."""
        try:
            fd = os.open(name, os.O_RDONLY | os.O_NOATIME, dir_fd=at)
        except PermissionError:
            fd = os.open(name, os.O_RDONLY, dir_fd=at)
        try:
            chunks, got = [], 0
            while most is None or got < most:
                chunk = os.read(fd, 1 << 20 if most is None else most - got)
                if not chunk:
                    break
                chunks.append(chunk)
                got += len(chunk)
            if os.fstat(fd).st_atime_ns != st.st_atime_ns:
                os.utime(fd, ns=(st.st_atime_ns, st.st_mtime_ns))
        finally:
            os.close(fd)
        return b"".join(chunks)

    def run(self, args: Sequence[str] = (), cwd: str = "", *,
            unprivileged: bool = False, file_size_limit: Optional[int] = None,
            descriptor_limit: Optional[int] = None, remove_cwd: bool = False,
            environment: Optional[Dict[str, str]] = None,
            check: bool = False, program: Optional[str] = None,
            report_to: Optional[int] = None, closed: Sequence[int] = (),
            sigpipe_ignored: bool = False,
            one_processor: bool = False) -> Result:
        """Runs nelvo in the folder cwd of the tree, or with check
        nelvo-check, or program: another build of either. report_to: the
        descriptor that takes standard output instead of a pipe read here
        (the result's stdout is then empty); closed: the standard
        descriptors the run starts with closed (a closed standard error is
        not read either); one_processor: the run may use one processor
        only, which gives nelvo one thread."""
        tgt = targets.current()
        if file_size_limit is not None:
            targets.require("file_size_limit")
        if descriptor_limit is not None:
            targets.require("descriptor_limit")
        if remove_cwd:
            targets.require("deleted_current_folder")
        command = tgt.command(list(args), program or (tgt.check if check else None))
        if unprivileged:
            command = tgt.unprivileged(command)
            if command is None:
                raise unittest.SkipTest("cannot run as an unprivileged user here "
                                        "(root without setpriv)")
        folder_path = self.path(cwd)

        def prepare_child():
            # Runs in the child, after the change to cwd, before the exec.
            if file_size_limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE,
                                   (file_size_limit, file_size_limit))
            if descriptor_limit is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE,
                                   (descriptor_limit, descriptor_limit))
            if remove_cwd:
                os.rmdir(folder_path)
            if sigpipe_ignored:
                signal.signal(signal.SIGPIPE, signal.SIG_IGN)
            for fd in closed:
                os.close(fd)
            if one_processor:
                targets.run_on_one_processor()

        needs_child_step = (file_size_limit is not None or remove_cwd or
                            descriptor_limit is not None or closed or
                            sigpipe_ignored or one_processor)
        try:
            done = subprocess.run(
                command, cwd=folder_path,
                env={**tgt.environment(), **(environment or {})},
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE if report_to is None else report_to,
                stderr=None if 2 in closed else subprocess.PIPE,
                timeout=tgt.timeout,
                preexec_fn=prepare_child if needs_child_step else None)
        except subprocess.TimeoutExpired as e:
            self.test.fail(f"nelvo did not end within {tgt.timeout} s "
                           f"(stdout so far: {e.stdout!r})")
        # Failed here whatever the case looks at: a probe that takes any
        # failure for a reason to skip would pass the report over. Not
        # under a limit on descriptors: a sanitizer's own checks need some
        # (UBSan's look at memory opens a pipe), and short of them report
        # what nelvo never did.
        if (descriptor_limit is None and done.stderr and
                SANITIZER_REPORT.search(done.stderr)):
            self.test.fail("a sanitizer's report:\n" +
                           done.stderr.decode("utf-8", "replace"))
        return Result(done.stdout or b"", done.stderr or b"", done.returncode)

    def check(self, result: Result, expect: Sequence[Item], *,
              status: int = 0, changes: Optional[Dict[str, bytes]] = None,
              keeps_times: bool = False, marked_modified: Sequence[str] = (),
              keeps_access: Sequence[str] = (),
              stderr: Optional["re.Pattern"] = None) -> None:
        """The report, standard error, exit status and tree after a run.
        changes: the files expected rewritten, with their new bytes; every
        other entry must be as it was. marked_modified: files whose failed
        rewrite may have moved their last-write time, bytes kept.
        keeps_access: files whose last-access time must not move either,
        where the target can keep it. stderr: what standard error must be,
        where it is not empty."""
        tgt = targets.current()
        changes = changes or {}
        ok, diff = report_matches(expect, result.stdout, self.root, tgt)
        problems = []
        if not ok:
            problems.append("standard output differs:\n" + diff)
        if stderr is None and result.stderr:
            problems.append("standard error is not empty:\n" +
                            result.stderr.decode("utf-8", "replace"))
        elif stderr is not None and not stderr.search(result.stderr):
            problems.append(f"standard error is {result.stderr!r}, expected "
                            f"{stderr.pattern!r}")
        if result.status != status:
            problems.append(f"exit status {result.status}, expected {status}")
        problems.extend(self._tree_problems(changes, keeps_times,
                                            marked_modified, tgt))
        if targets.can("reads_keep_access_time"):
            after = self.snapshot()
            problems.extend(
                f"{rel}: last-access time {self.before[rel].access_ns} moved "
                f"(now {after[rel].access_ns})" for rel in keeps_access
                if after[rel].access_ns != self.before[rel].access_ns)
        if problems:
            where = self.root if os.environ.get(PRESERVE) == "1" else \
                f"{self.root} (removed at the end: --preserve keeps it)"
            self.test.fail(f"\n  run in {where}\n" + "\n".join(problems))

    def _tree_problems(self, changes, keeps_times, marked_modified, tgt) -> list:
        after = self.snapshot()
        problems = []
        for rel in sorted(set(self.before) | set(after)):
            was, now = self.before.get(rel), after.get(rel)
            if was is None:
                problems.append(f"{rel}: appeared ({now.kind})")
                continue
            if now is None:
                problems.append(f"{rel}: vanished")
                continue
            if rel in changes:
                problems.extend(self._rewritten_problems(
                    rel, was, now, changes[rel], keeps_times, tgt))
            elif was.kind == "file":
                if (now.kind, now.data, now.size, now.mode, now.head) != (
                        was.kind, was.data, was.size, was.mode, was.head):
                    problems.append(f"{rel}: changed, expected untouched:\n"
                                    f"    was {_short(was)}\n    now {_short(now)}")
                elif now.write_ns != was.write_ns and rel not in marked_modified:
                    problems.append(f"{rel}: bytes kept but written "
                                    f"(last-write time {was.write_ns} -> {now.write_ns})")
            elif now != was:
                problems.append(f"{rel}: changed: {was} -> {now}")
        for rel in changes:
            if rel not in self.before:
                problems.append(f"{rel}: the case expects a rewrite of a file it did not make")
        return problems

    def _rewritten_problems(self, rel, was, now, data, keeps_times, tgt) -> list:
        problems = []
        if now.kind != "file" or now.data != data:
            problems.append(f"{rel}: bytes differ:\n"
                            f"    expected {_short(State('file', data, len(data)))}\n"
                            f"    found    {_short(now)}")
        if now.mode != was.mode:
            problems.append(f"{rel}: mode {was.mode:o} -> {now.mode:o}")
        if keeps_times:
            for what, before, after in (("last-access", was.access_ns, now.access_ns),
                                        ("last-write", was.write_ns, now.write_ns)):
                if after != tgt.kept_time(before):
                    problems.append(f"{rel}: {what} time {before} not kept (now {after})")
        elif now.write_ns == was.write_ns:
            problems.append(f"{rel}: rewritten but its last-write time did not move")
        return problems

    def before_removal(self, function, *args) -> None:
        """Has function(*args) run before the tree is removed, and not when
        it is kept."""
        self._before_removal.append((function, args))

    def _remove(self) -> None:
        if os.environ.get(PRESERVE) == "1" and self.test.id() in _failed:
            kept.append((self.test.id(), self.root))
            print(f"\nkept the tree of failing {self.test.id()}: {self.root}",
                  flush=True)
            return
        for function, args in self._before_removal:
            function(*args)

        def make_removable(function, path, excinfo):
            os.chmod(os.path.dirname(path), 0o700)
            if os.path.isdir(path) and not os.path.islink(path):
                os.chmod(path, 0o700)
            function(path)
        if os.path.lexists(self.root):
            # Folders a case closed to the world open again before the removal
            # reaches them.
            for rel, st, at, name in self._walk():
                if stat.S_ISDIR(st.st_mode):
                    os.chmod(name, 0o755, dir_fd=at)
            shutil.rmtree(self.root, onerror=make_removable)


def _short(state: State) -> str:
    if state.data is not None and len(state.data) > 80:
        return f"{state.kind} of {state.size} bytes, {state.data[:40]!r}...{state.data[-40:]!r}"
    return f"{state.kind} {state.data!r} ({state.size} bytes, mode {state.mode:o})"


# What a fault leaves in place of an entry that moved (Case.appeared): a
# link's target may name the scratch root as "{root}".
ROOT = "{root}"


@dataclasses.dataclass(frozen=True)
class Case:
    """One end-to-end case, written as data: the tree, how nelvo (or
    nelvo-check) is run on it, and the exact report, exit status and tree
    it must leave. Every case checks the whole tree (Scratch.check): what
    the case names as changed, moved or made by a fault, and every other
    entry as it was."""
    name: str
    tree: Dict[str, Entry]
    expect: Tuple[Item, ...]
    # The command line; an argument that begins with ROOT names that path
    # of the tree whole, as the target shows it.
    args: Tuple[str, ...] = ()
    changes: Dict[str, bytes] = dataclasses.field(default_factory=dict)
    status: int = 0
    cwd: str = ""
    keeps_times: bool = False
    # What the case needs of the target (keys of Target.cannot).
    needs: Tuple[str, ...] = ()
    # A known defect of nelvo that makes the case fail (on a target where
    # it shows, per_target): it runs as an expected failure, and the suite
    # fails once the defect is gone, so that the mark goes with it.
    known_bug: str = ""
    # The case shows something only where reading a file moves its
    # last-access time (not on a noatime mount).
    needs_access_time_updates: bool = False
    # Where the case needs root's rights to be set up: the reason it is
    # skipped without them.
    needs_root: str = ""
    # Where the case shows what threads do: the reason it is skipped on one
    # processor, where nelvo takes one thread.
    needs_threads: str = ""
    # "check": the run is nelvo-check's; "legacy", "legacy_check": nelvo's or
    # nelvo-check's as a system without the manifest's UTF-8 code page runs
    # it (Target.legacy_code_page_programs).
    program: str = ""
    # The faults preloaded into the run (tests/faults): the environment
    # that one of the Target's *_environment methods gives, from the target
    # and a function that makes a path of the tree absolute.
    faults: Optional[Callable] = None
    # Files another process holds as nelvo's own open would, for the run.
    held: Tuple[str, ...] = ()
    # Run as a user without root's rights (Target.unprivileged), the
    # scratch root open to every user; with shown_reachable, skipped unless
    # a run of that user is seen to reach the tree first
    # (reach_as_unprivileged); owned_by_user: the files made that user's own.
    unprivileged: bool = False
    shown_reachable: bool = False
    owned_by_user: Tuple[str, ...] = ()
    # Folders closed to everyone (mode 0) once the tree is made.
    closed: Tuple[str, ...] = ()
    # Folders changed a moment before the run (an entry made and removed).
    freshly_changed: Tuple[str, ...] = ()
    # A 16 KiB tmpfs mounted on a new folder, holding these files, every
    # page left filled (Scratch.full_disk): (folder, {name: bytes}).
    full_disk: Optional[Tuple[str, Dict[str, bytes]]] = None
    # Limits and a current folder removed, as Scratch.run takes them.
    file_size_limit: Optional[int] = None
    descriptor_limit: Optional[int] = None
    remove_cwd: bool = False
    # Files whose failed rewrite may have moved their last-write time.
    marked_modified: Tuple[str, ...] = ()
    # What the faults do to the tree besides nelvo: files another writer
    # leaves as these bytes (or a Sparse), entries moved (old -> new
    # name) and entries made in their place. changes name entries by
    # where they are after the run.
    left_by_others: Dict[str, Entry] = dataclasses.field(default_factory=dict)
    moved: Dict[str, str] = dataclasses.field(default_factory=dict)
    appeared: Dict[str, Entry] = dataclasses.field(default_factory=dict)
    # Files whose last-access time the run must keep too, where the target
    # can keep it (reads_keep_access_time).
    keeps_access: Tuple[str, ...] = ()
    # Files the case itself has open for reading, unlocked, all the run.
    opened: Tuple[str, ...] = ()
    # What a script reading the report line by line would see, besides the
    # exact report: how many lines match each pattern (a regular
    # expression over one line's bytes), and bytes that never appear.
    line_counts: Dict[bytes, int] = dataclasses.field(default_factory=dict)
    never_shown: Tuple[bytes, ...] = ()
    # A file system of its own (file_systems.mount) on a new folder, made
    # before the tree, which may put entries on it: (folder, kind).
    file_system: Optional[Tuple[str, str]] = None
    # The steps (last access, last write, in ns) that file system keeps
    # times in: every file of the tree made must show its old times cut to
    # them.
    time_steps: Optional[Tuple[int, int]] = None
    # A signal sent while nelvo's first write to a file is held half-way
    # (safety_tools.WritePause), to a run started with that signal as a
    # shell leaves it, or with signal_ignored, ignored (as nohup does).
    signal: Optional[int] = None
    signal_ignored: bool = False
    # Where the report goes instead of a pipe read by the case: "full
    # device" (/dev/full), "gone reader" (a pipe whose read end is closed);
    # the standard descriptors closed at the start; SIGPIPE ignored. The
    # report is then not read: expect is empty.
    report_to: str = ""
    closed_descriptors: Tuple[int, ...] = ()
    sigpipe_ignored: bool = False
    # A report lost with this errno: its one line on standard error
    # (lost_report_line), which is else empty.
    lost_report: Optional[int] = None
    # The scratch root's mode, for a run as another user.
    root_mode: Optional[int] = None
    # Files whose three file times as Windows reads them (Target.file_times:
    # creation, last access, last write) the run keeps.
    keeps_file_times: Tuple[str, ...] = ()


def _expected_state(was: Optional[State], entry: Entry, root: str) -> State:
    """The state an entry left by a fault must have after the run."""
    if isinstance(entry, bytes):
        entry = File(entry, was.mode if was else 0o644)
    if isinstance(entry, File):
        return dataclasses.replace(was, data=entry.data, size=len(entry.data)) \
            if was else State("file", entry.data, len(entry.data), entry.mode)
    if isinstance(entry, Sparse):
        head = (entry.head + b"\0" * HEAD_COMPARED)[:min(HEAD_COMPARED, entry.size)]
        return dataclasses.replace(was, data=None, size=entry.size, head=head)
    if isinstance(entry, Link):
        return State("link", os.fsencode(entry.to.replace(ROOT, root)))
    if isinstance(entry, Folder):
        return State("folder", mode=entry.mode)
    raise TypeError(entry)


def _expect_faults(scratch: Scratch, case: Case) -> None:
    """The tree as the case's faults leave it, beside nelvo's own changes."""
    before = scratch.before
    for rel, entry in case.left_by_others.items():
        before[rel] = _expected_state(before[rel], entry, scratch.root)
    for old, new in case.moved.items():
        for rel in [r for r in before if r == old or r.startswith(old + "/")]:
            before[new + rel[len(old):]] = before.pop(rel)
    for rel, entry in case.appeared.items():
        before[rel] = _expected_state(None, entry, scratch.root)


def reach_as_unprivileged(scratch: Scratch) -> None:
    """Skips the case where a run without root's rights cannot walk the
    scratch tree, with what it said."""
    os.chmod(scratch.root, 0o755)
    # The user must reach the scratch folder by its full path, as nelvo
    # does: a run with no masks lists its one subfolder.
    os.mkdir(scratch.path("probe"))
    probe = scratch.run(("-m=",), unprivileged=True)
    reached, _ = report_matches([masks(), folder(), folder("probe"), summary(0)],
                                probe.stdout, scratch.root, targets.current())
    os.rmdir(scratch.path("probe"))
    if not reached or probe.status != 0:
        raise unittest.SkipTest("cannot run nelvo as an unprivileged user in "
                                f"{scratch.root}: status {probe.status}, "
                                f"{(probe.stdout + probe.stderr)[-300:]!r}")


def lost_report_line(code: int) -> "re.Pattern":
    """The line on standard error for a report refused with errno code."""
    tgt = targets.current()
    text, _ = tgt.cause_text(code)  # Wine's in its own wording
    return re.compile(rb"Error-can't write the report: " + text +
                      re.escape(tgt.line_end.encode()) + rb"\Z")


@contextlib.contextmanager
def _report_descriptor(how: str):
    """The descriptor a run's report goes to, for Case.report_to."""
    if not how:
        yield None
    elif how == "full device":
        with open("/dev/full", "wb") as full:
            yield full.fileno()
    elif how == "gone reader":
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            yield write_end
        finally:
            os.close(write_end)
    else:
        raise ValueError(f"no report_to {how!r}")


def _signalled_at_pause(test, scratch: Scratch, args, case: Case,
                       environment: Optional[dict]) -> Result:
    """nelvo run with case.signal sent while its first write to a file is
    held half-way; a run that never comes to the write fails the case."""
    from safety_tools import WritePause  # it builds on this module
    if (case.held or case.opened or case.unprivileged or case.remove_cwd or
            case.program or case.file_size_limit or case.descriptor_limit or
            case.report_to or case.closed_descriptors or case.sigpipe_ignored):
        raise ValueError(f"{case.name}: a signalled run takes no other way to run")
    tgt = targets.current()
    pause = WritePause(test, scratch)
    signum, ignored = case.signal, case.signal_ignored

    def prepare():
        # No core file (SIGQUIT and others dump one).
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        signal.signal(signum, signal.SIG_IGN if ignored else signal.SIG_DFL)
    run = subprocess.Popen(
        tgt.command(list(args)), cwd=scratch.path(case.cwd),
        env={**tgt.environment(), **(environment or {}), **pause.environment},
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        preexec_fn=prepare)
    try:
        came = pause.wait(run)
        if came:
            run.send_signal(signum)
        pause.go(run)
        stdout, stderr = run.communicate(timeout=tgt.timeout)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    test.assertTrue(came, f"nelvo never came to its first write: {stdout!r}")
    return Result(stdout, stderr, run.returncode)


def run_case(test: unittest.TestCase, case: Case) -> None:
    targets.require(*case.needs)
    if case.needs_root and os.geteuid() != 0:
        raise unittest.SkipTest(case.needs_root)
    if case.needs_threads and len(os.sched_getaffinity(0)) < 2:
        raise unittest.SkipTest(case.needs_threads)
    tgt = targets.current()
    program = None
    if case.program.startswith("legacy"):
        program = tgt.legacy_code_page_programs()[case.program == "legacy_check"]
    scratch = Scratch(test)
    if case.file_system:
        import file_systems  # it builds on this module
        file_systems.mount(scratch, *case.file_system)
    if case.needs_access_time_updates and not scratch.reads_move_access_time():
        raise unittest.SkipTest("reading a file does not move its last-access "
                                "time here")
    if case.unprivileged:
        os.chmod(scratch.root, 0o755)
    if case.shown_reachable:
        reach_as_unprivileged(scratch)
    if case.root_mode is not None:
        os.chmod(scratch.root, case.root_mode)
    scratch.build(case.tree)
    if case.full_disk:
        scratch.full_disk(*case.full_disk)
    if case.owned_by_user:
        nobody = pwd.getpwnam("nobody")
        for rel in case.owned_by_user:
            os.chown(scratch.path(rel), nobody.pw_uid, nobody.pw_gid)
    for rel in case.closed:
        os.chmod(scratch.path(rel), 0)
    for rel in case.freshly_changed:
        os.mkdir(scratch.path(rel + "/fresh"))
        os.rmdir(scratch.path(rel + "/fresh"))
    if case.full_disk or case.owned_by_user or case.closed:
        scratch.age()
    if case.time_steps:
        access_step, write_step = case.time_steps
        for rel, state in scratch.before.items():
            if state.kind == "file":
                test.assertEqual(
                    (state.access_ns, state.write_ns),
                    (OLD_ACCESS_NS - OLD_ACCESS_NS % access_step,
                     OLD_WRITE_NS - OLD_WRITE_NS % write_step),
                    f"{case.file_system[1]} keeps its times in other steps")
    environment = case.faults(tgt, scratch.path) if case.faults else None
    file_times = {rel: tgt.file_times(scratch.path(rel))
                  for rel in case.keeps_file_times}
    # An argument that names a path of the tree whole, as the user types it.
    args = [tgt.show_path(scratch.path(arg[len(ROOT):].lstrip("/")))
            if arg.startswith(ROOT) else arg for arg in case.args]
    if case.signal is not None:
        result = _signalled_at_pause(test, scratch, args, case, environment)
    else:
        with contextlib.ExitStack() as holding:
            for rel in case.held:
                holding.enter_context(tgt.hold_file(scratch.path(rel)))
            for rel in case.opened:
                holding.callback(os.close, os.open(scratch.path(rel), os.O_RDONLY))
            report_to = holding.enter_context(_report_descriptor(case.report_to))
            result = scratch.run(args, case.cwd, unprivileged=case.unprivileged,
                                 file_size_limit=case.file_size_limit,
                                 descriptor_limit=case.descriptor_limit,
                                 remove_cwd=case.remove_cwd, environment=environment,
                                 check=case.program == "check", program=program,
                                 report_to=report_to,
                                 closed=case.closed_descriptors,
                                 sigpipe_ignored=case.sigpipe_ignored)
    if case.remove_cwd:
        del scratch.before[case.cwd]
    _expect_faults(scratch, case)
    scratch.check(result, case.expect, status=case.status,
                  changes=case.changes, keeps_times=case.keeps_times,
                  marked_modified=case.marked_modified,
                  keeps_access=case.keeps_access,
                  stderr=None if case.lost_report is None
                  else lost_report_line(case.lost_report))
    lines = result.stdout.split(tgt.line_end.encode())
    for pattern, count in case.line_counts.items():
        test.assertEqual(sum(1 for text in lines if re.fullmatch(pattern, text)),
                         count, f"lines matching {pattern!r}")
    for text in case.never_shown:
        test.assertNotIn(text, result.stdout)
    for rel, times in file_times.items():
        test.assertEqual(tgt.file_times(scratch.path(rel)), times, rel)


def add_cases(cls, cases: Sequence[Case]):
    """Gives cls one test method per case, named after it."""
    for case in cases:
        name = "test_" + case.name
        if hasattr(cls, name):
            raise ValueError("two cases named " + case.name)

        def method(self, case=case):
            run_case(self, case)
        method.__name__ = name
        # The target is chosen before the test modules are loaded.
        if case.known_bug:
            method.__doc__ = f"{case.name} (known bug: {case.known_bug})"
            method = unittest.expectedFailure(method)
        setattr(cls, name, method)
    return cls

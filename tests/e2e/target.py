"""The platform nelvo runs on, said once.

A Target holds everything the cases leave to the platform: the command that
runs nelvo, how a scratch path reads in nelvo's report, the report's line end,
how the system's error text in a failure report is compared, the file times
the platform keeps across -t, how another process holds a file as nelvo's own
open would, and how a run drops root's rights. The cases never look at the
platform themselves. A case that cannot run on a target requires a key of
the target's cannot table, which says why once for every case (require);
an expectation that differs between targets is chosen with per_target,
keyed by Target.family.
"""

import atexit
import contextlib
import fcntl
import glob
import hashlib
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest
from typing import Callable, Dict, Optional, Sequence, Tuple


def encode(text: str) -> bytes:
    return os.fsencode(text)


# Holds the file named by its argument as nelvo's open does (flock, exclusive)
# until its standard input closes; says "held" once it does.
FLOCK_HOLDER = r"""
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
sys.stdout.write("held\n")
sys.stdout.flush()
sys.stdin.read()
"""



def built_with_thread_sanitizer(program: str) -> bool:
    """Whether program was built with ThreadSanitizer: it starts its
    runtime, shared or linked in."""
    with open(program, "rb") as f:
        return b"__tsan_init" in f.read()


def run_on_one_processor() -> None:
    """In a child before its exec: nelvo takes as many threads as the
    processors it may run on, so on one it does each file on the walk's own
    thread, as the walk comes to it."""
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


class Target:
    """nelvo built for Linux, run directly."""

    family = "posix"
    # What nelvo's text-mode standard output ends each line with.
    line_end = "\n"
    # Seconds a single run may take before it counts as hanging.
    timeout = 120
    # What a case may need that this target does not have, each with the
    # reason; a case that needs one of them is skipped with it (require).
    cannot: Dict[str, str] = {
        "creation_time": "Linux keeps no creation time that a program can set",
        "code_page": "Linux has no ANSI code page: names are bytes",
        "short_names":
            "only Windows matches a pattern against short (8.3) names",
        "slash_options":
            "every absolute path on POSIX begins with \"/\": there only /t, "
            "/T, /m= and /M= are options, and /tx is refused like a path",
        "backslash_separator":
            "on POSIX a backslash is an ordinary character in a name",
        "closed_output_refused":
            "on POSIX a closed standard output is the null device "
            "(test_failures_with_standard_output_closed)",
        "longest_path":
            "this target takes paths of any length (paths_past_path_max)",
        "console":
            "a terminal takes the report's bytes as they stand: there is no "
            "console of Windows' kind",
        "legacy_code_page": "Linux has no ANSI code page: names are bytes",
        "brief_holds":
            "a file another process locks is reported at once: on Linux no "
            "scanner or indexer locks the files it looks at",
        "ctrl_c_taken_back":
            "a signal a POSIX program is started with ignored stays ignored, "
            "as nohup and background jobs rely on "
            "(EverySignal.test_signal_ignored_at_start_stays_ignored)",
    }
    # The exit status Python reports for a run ended by an interrupt:
    # nelvo ends itself with the SIGINT it noted.
    interrupted_status = -signal.SIGINT
    # The longest path of a folder this target can list, in bytes, where
    # there is one.
    longest_path: Optional[int] = None
    # Whether a live report is read on a pipe rather than a terminal: nelvo
    # on Linux buffers a pipe; Wine writes each print out at once, to a pipe
    # too, but draws a terminal with escape sequences of its own.
    live_report_on_pipe = False
    # What joins a folder and a name in the paths nelvo prints.
    path_separator = "/"
    # How many times smaller than their full size the largest trees are
    # built for this target, to keep the suite's time.
    large_tree_divisor = 1
    # Whether a lengthening reserves the blocks its new length takes, so
    # that a file that fits is repaired: the Linux build's does; under Wine
    # nelvo.exe's SetEndOfFile is an ftruncate, and a file is held to the
    # room its whole new content takes.
    lengthening_reserves = True

    def __init__(self, nelvo: str, faults: Optional[str] = None,
                 check: Optional[str] = None):
        self.nelvo = os.path.abspath(nelvo)
        self.faults = os.path.abspath(faults) if faults else None
        # nelvo-check, by default the one built beside nelvo.
        if check is None:
            stem, ext = os.path.splitext(self.nelvo)
            check = os.path.join(os.path.dirname(stem), "nelvo-check" + ext)
        self.check = os.path.abspath(check)
        if not self.faults:
            self.cannot = {**self.cannot, "faults": "no faults library given "
                           "(run_e2e.py --faults)"}
        if built_with_thread_sanitizer(self.nelvo):
            # A held-back report is one of a race ThreadSanitizer takes for
            # one on descriptors of threads with tables of their own.
            self.cannot = {**self.cannot, "strace":
                           "in a ThreadSanitizer build the runtime opens the "
                           "program's own files from inside it to name the "
                           "stacks of each report it holds back "
                           "(tests/sanitizers/tsan.supp), and looks for "
                           "linux-vdso.so.1 in the current folder: strace "
                           "cannot tell those opens from nelvo's"}

    def describe(self) -> str:
        return self.nelvo

    def legacy_code_page_programs(self) -> Tuple[str, str]:
        """nelvo and nelvo-check as a system that ignores the manifest's
        UTF-8 code page runs them (Windows before 10 version 1903)."""
        self.require("legacy_code_page")
        raise NotImplementedError

    def require(self, *what: str) -> None:
        """Skips the running case where this target lacks one of what (keys
        of cannot), with the target's reason."""
        for key in what:
            if key in self.cannot:
                raise unittest.SkipTest(f"not on {self.family}: {self.cannot[key]}")

    @staticmethod
    def listing_order(names: Sequence[str]) -> list:
        """names, as Linux's os.listdir gave them, in the order a listing by
        nelvo gives them: the same here."""
        return list(names)

    def command(self, args: Sequence[str], program: Optional[str] = None) -> list:
        """The command that runs nelvo, or program (nelvo-check) instead."""
        return [program or self.nelvo, *args]

    def journal_folders(self) -> list:
        """Where nelvo keeps its undo journals for the users the cases run
        it as: the runner's own home's, and /var/tmp's for users with no
        home of their own (nobody)."""
        found = []
        try:
            found.append(os.path.join(pwd.getpwuid(os.geteuid()).pw_dir,
                                      ".local", "state", "nelvo"))
        except KeyError:
            pass
        found += glob.glob("/var/tmp/nelvo-*")
        return found

    def journal_files(self) -> set:
        """Every file in the journal folders now."""
        files = set()
        for where in self.journal_folders():
            try:
                files.update(os.path.join(where, n) for n in os.listdir(where))
            except OSError:
                pass
        return files

    def sweep_journals(self, before: set) -> None:
        """Removes what the case's runs left in the journal folders since
        `before` (a run it stopped, a file it left damaged), so that no
        later case's run puts its files back. A journal a run that lives
        holds (another program's nelvo, run meanwhile) is left to it."""
        for path in self.journal_files() - before:
            with contextlib.suppress(OSError):
                if path.endswith(".journal"):
                    fd = os.open(path, os.O_RDONLY)
                    try:
                        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    except OSError:
                        continue
                    finally:
                        os.close(fd)
                os.unlink(path)

    def environment(self) -> dict:
        environment = dict(os.environ)
        # A sanitizer reads its suppressions in the process it watches:
        # run as another user from a private checkout, it needs a copy that
        # user can read, or it ends the run before nelvo starts.
        for name in ("TSAN_OPTIONS",):
            if "suppressions=" in environment.get(name, ""):
                environment[name] = re.sub(
                    r"suppressions=([^:]+)",
                    lambda found: "suppressions=" +
                    readable_by_anyone(found.group(1)),
                    environment[name])
        return environment

    def failing_write_environment(self, after: int, put_back_fails: bool = False
                                  ) -> dict:
        """Changes to the environment that make nelvo's writes to files fail
        once, with ENOSPC, after this many bytes, or with put_back_fails
        that and every write after it (tests/faults)."""
        self.require("failing_write")
        settings = {"NELVO_FAIL_WRITE_AFTER": str(after)}
        if put_back_fails:
            settings["NELVO_FAIL_PUT_BACK"] = "1"
        return self._faults_environment(settings)

    def appending_writer_environment(self, text: bytes) -> dict:
        """Changes to the environment that make a writer append text to the
        first file nelvo locks, just before nelvo's lock (tests/faults)."""
        self.require("flock_writer")
        return self._faults_environment({"NELVO_APPEND_BEFORE_LOCK": os.fsdecode(text)})

    def unlocked_writer_at_lease_environment(self, text: bytes) -> dict:
        """Changes to the environment that make a writer without a lock
        open the first file nelvo asks a write lease for, append text and
        close it, just before the lease is asked for (tests/faults)."""
        self.require("file_lease", "faults")
        return self._faults_environment({"NELVO_APPEND_AT_LEASE": os.fsdecode(text)})

    def swapping_folder_environment(self, folder: str, link_to: str) -> dict:
        """Changes to the environment that move folder aside (".moved") and
        put a link to link_to in its place the second time nelvo opens it
        (tests/faults)."""
        self.require("swapping_folder")
        return self._faults_environment({"NELVO_SWAP_FOLDER": folder,
                                         "NELVO_SWAP_TO": link_to})

    def changing_after_list_environment(self, path: str,
                                        text: Optional[bytes]) -> dict:
        """Changes to the environment that make path with text in it (or
        remove it, text None) once a thread beside the walk has read path's
        folder whole, before the walk opens that folder itself; the run
        keeps all its processors (tests/faults)."""
        self.require("listing_ahead")
        settings = {"NELVO_CHANGE_AFTER_LIST": path}
        if text is not None:
            settings["NELVO_CHANGE_TEXT"] = os.fsdecode(text)
        return self._faults_environment(settings)

    def swapping_at_open_environment(self, file: str, link_to: str,
                                     whole_file: bool = False,
                                     keep_processors: bool = False) -> dict:
        """Changes to the environment that move file's folder (or, with
        whole_file, the file) aside (".moved") and put a link to link_to in
        its place at the moment nelvo opens file (tests/faults); with
        keep_processors the run keeps all its processors, and its threads."""
        settings = {"NELVO_SWAP_AT_OPEN": file, "NELVO_SWAP_TO": link_to,
                    "NELVO_SWAP_FILE": "1" if whole_file else "0"}
        if keep_processors:
            settings["NELVO_KEEP_PROCESSORS"] = "1"
        return self._faults_environment(settings)

    def growing_at_open_environment(self, file: str) -> dict:
        """Changes to the environment that make file 4 GiB long (sparse) at
        the moment nelvo opens it (tests/faults)."""
        return self._faults_environment({"NELVO_GROW_AT_OPEN": file})

    def pausing_write_environment(self, prefix: str) -> dict:
        """Changes to the environment that make nelvo's first write to a
        file stop half-way until the case lets it go on, with the FIFOs
        prefix.paused and prefix.go (tests/faults; safety_tools.WritePause)."""
        return self._faults_environment({"NELVO_PAUSE_IN_WRITE": prefix})

    def changing_at_open_environment(self, file: str, text: bytes) -> dict:
        """Changes to the environment that append text to file at the
        moment nelvo opens it, or with text empty cut it to half its length
        (tests/faults)."""
        return self._faults_environment({"NELVO_APPEND_AT_OPEN": file,
                                         "NELVO_APPEND_TEXT": os.fsdecode(text)})

    def appending_at_read_environment(self, file: str, text: bytes) -> dict:
        """Changes to the environment that make a writer that takes no lock
        append text to file once nelvo has opened it, just before nelvo's
        first read of it (tests/faults)."""
        self.require("unlocked_writer")
        return self._faults_environment({"NELVO_APPEND_AT_READ": file,
                                         "NELVO_APPEND_TEXT": os.fsdecode(text)})

    def watching_opens_environment(self, log: str, slow_walk: bool) -> dict:
        """Changes to the environment that log every open nelvo makes, on any
        of its threads, to log (tests/faults), and with slow_walk make each
        open of the walk's own thread wait a millisecond first."""
        self.require("watch_opens")
        settings = {"NELVO_WATCH_OPENS": log}
        if slow_walk:
            settings["NELVO_SLOW_WALK"] = "1"
        return self._faults_environment(settings)

    def counting_in_hand_environment(self, log: str, pause_ms: int) -> dict:
        """Changes to the environment that note in log, each time it rises,
        the most bytes nelvo holds open to repair at once, on all its
        threads (tests/faults), with files of 1 MiB or more closed pause_ms
        late; nelvo keeps every processor."""
        return self._faults_environment({"NELVO_COUNT_IN_HAND": log,
                                         "NELVO_IN_HAND_PAUSE_MS": str(pause_ms),
                                         "NELVO_KEEP_PROCESSORS": "1"})

    def _faults_environment(self, settings: dict) -> dict:
        self.require("faults")
        # Loaded by runs as another user too.
        preload = " ".join(filter(None, [readable_by_anyone(self.faults),
                                         os.environ.get("LD_PRELOAD")]))
        # The library also has nelvo see one processor (one thread), so that
        # a fault's "first write" is the walk's first.
        return {"LD_PRELOAD": preload, **settings,
                # The library goes in ahead of a sanitizer's runtime.
                "ASAN_OPTIONS": "verify_asan_link_order=0:" +
                                os.environ.get("ASAN_OPTIONS", "")}

    def show_path(self, path: str) -> str:
        """A scratch path as nelvo prints it."""
        return path

    def system_text(self, code: int) -> Tuple[bytes, str]:
        """A regular expression for the system's text for errno code as it
        stands in a failure report (line end included, if the platform adds
        one), and the form shown when a report does not match."""
        text = os.strerror(code)
        return re.escape(encode(text)), text

    def cause_text(self, code: int) -> Tuple[bytes, str]:
        """As system_text, for the system's text standing inside a line of
        nelvo's own: without a line end."""
        return self.system_text(code)

    def kept_time(self, ns: int) -> int:
        """A file time in nanoseconds as the platform keeps it across -t."""
        return ns

    @contextlib.contextmanager
    def hold_file(self, path: str):
        """Another process holds path as nelvo's open would, for the length
        of the with-block."""
        holder = subprocess.Popen(
            [sys.executable, "-c", FLOCK_HOLDER, path],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            if holder.stdout.readline() != b"held\n":
                raise RuntimeError("the holder could not lock " + path)
            yield
        finally:
            holder.stdin.close()
            holder.wait(timeout=30)

    def interrupt(self, process: subprocess.Popen) -> None:
        """What Ctrl-C in a terminal does to a running nelvo."""
        process.send_signal(signal.SIGINT)

    def ignoring_ctrl_c(self, command: list) -> Tuple[list, Callable[[], None]]:
        """command started as a parent starts it that ignores Ctrl-C, and so
        leaves its children ignoring it: the command and what the child runs
        before it becomes the command."""
        return command, lambda: signal.signal(signal.SIGINT, signal.SIG_IGN)

    def interrupt_started(self, process: subprocess.Popen, cwd: str) -> None:
        """Ctrl-C to the nelvo of an ignoring_ctrl_c command."""
        self.interrupt(process)

    def programs(self) -> set:
        """What the cases run: another user runs each from where it can."""
        return {self.nelvo, self.check}

    def unprivileged(self, command: list) -> Optional[list]:
        """command run as a user without root's right to open any file, or
        None when this machine cannot do that."""
        if os.geteuid() != 0:
            return command
        setpriv = shutil.which("setpriv")
        if not setpriv:
            return None
        import pwd
        programs = self.programs()
        command = [readable_by_anyone(part) if part in programs else part
                   for part in command]
        return self.as_user(setpriv, pwd.getpwnam("nobody"), command)

    def as_user(self, setpriv: str, user, command: list) -> list:
        """command run by setpriv as user (a pwd entry), with no other
        group."""
        return [setpriv, f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                "--clear-groups", "--", *command]


_CURRENT: Optional[Target] = None


_SHARED: Optional[str] = None


def _reachable_by_anyone(path: str) -> bool:
    """Whether any user may enter every folder on the way to path and read
    it."""
    here = os.path.realpath(path)
    if not os.stat(here).st_mode & stat.S_IROTH:
        return False
    while here != os.path.dirname(here):
        here = os.path.dirname(here)
        if not os.stat(here).st_mode & stat.S_IXOTH:
            return False
    return True


def readable_by_anyone(path: str) -> str:
    """path, or a copy of it that another user can run or load: a build in a
    folder others cannot enter (a checkout in a private home) is copied into
    a folder of the suite's own that every user may enter, removed when the
    suite ends, as the Wine home of that user is."""
    global _SHARED
    if os.geteuid() != 0 or _reachable_by_anyone(path):
        return path
    if _SHARED is None:
        _SHARED = os.path.realpath(tempfile.mkdtemp(prefix="nelvo-e2e-shared-"))
        os.chmod(_SHARED, 0o755)
        atexit.register(shutil.rmtree, _SHARED, ignore_errors=True)
    # One folder per original, so that two programs of one name stay apart
    # and each keeps its own name.
    where = os.path.join(_SHARED, hashlib.sha1(
        os.fsencode(os.path.realpath(path))).hexdigest()[:12])
    copy = os.path.join(where, os.path.basename(path))
    if not os.path.exists(copy):
        os.makedirs(where, mode=0o755, exist_ok=True)
        os.chmod(where, 0o755)
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
    return copy


def set_target(target: Target) -> None:
    global _CURRENT
    _CURRENT = target


def require(*what: str) -> None:
    """Skips the running case where the current target lacks one of what
    (keys of Target.cannot), with the target's reason."""
    current().require(*what)


def can(what: str) -> bool:
    """Whether the current target has what (a key of Target.cannot)."""
    return what not in current().cannot


FAMILIES = ("posix", "wine")


def per_target(**by_family):
    """The current target's own of values that differ between targets, one
    for every family: a case that cannot run on a target requires a key of
    its cannot table instead of leaving the family out."""
    if set(by_family) != set(FAMILIES):
        raise ValueError(f"per_target wants one value for each of {FAMILIES}, "
                         f"got {sorted(by_family)}")
    return by_family[current().family]


def current() -> Target:
    if _CURRENT is None:
        raise RuntimeError("run the cases through run_e2e.py --nelvo PATH")
    return _CURRENT

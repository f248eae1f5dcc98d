"""The platform nelvo runs on, said once.

A Target holds everything the cases leave to the platform: the command that
runs nelvo, how a scratch path reads in nelvo's report, the report's line end,
how the system's error text in a failure report is compared, the file times
the platform keeps across -t, how another process holds a file as nelvo's own
open would, and how a run drops root's rights. The cases never look at the
platform themselves; where an expectation differs they say so once, with
report.per_target, keyed by Target.family.
"""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest
from typing import Dict, Optional, Sequence, Tuple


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


class Target:
    """nelvo built for Linux, run directly."""

    family = "posix"
    # What nelvo's text-mode standard output ends each line with.
    line_end = "\n"
    # Seconds a single run may take before it counts as hanging.
    timeout = 120
    # What this platform cannot set up for a case, each with the reason; a
    # case that needs one of them is skipped with it (see require).
    cannot: Dict[str, str] = {
        "creation_time": "Linux keeps no creation time that a program can set",
        "code_page": "Linux has no ANSI code page: names are bytes",
    }
    # The exit status Python reports for a run ended by an interrupt:
    # nelvo ends itself with the SIGINT it noted.
    interrupted_status = -signal.SIGINT

    def __init__(self, nelvo: str, faults: Optional[str] = None):
        self.nelvo = os.path.abspath(nelvo)
        self.faults = os.path.abspath(faults) if faults else None

    def describe(self) -> str:
        return self.nelvo

    def command(self, args: Sequence[str]) -> list:
        return [self.nelvo, *args]

    def environment(self) -> dict:
        return dict(os.environ)

    def failing_write_environment(self, after: int) -> dict:
        """Changes to the environment that make nelvo's writes to files fail
        once, with ENOSPC, after this many bytes (tests/faults)."""
        return self._faults_environment({"NELVO_FAIL_WRITE_AFTER": str(after)})

    def appending_writer_environment(self, text: bytes) -> dict:
        """Changes to the environment that make a writer append text to the
        first file nelvo locks, just before nelvo's lock (tests/faults)."""
        return self._faults_environment({"NELVO_APPEND_BEFORE_LOCK": os.fsdecode(text)})

    def swapping_folder_environment(self, folder: str, link_to: str) -> dict:
        """Changes to the environment that move folder aside (".moved") and
        put a link to link_to in its place the second time nelvo opens it
        (tests/faults)."""
        return self._faults_environment({"NELVO_SWAP_FOLDER": folder,
                                         "NELVO_SWAP_TO": link_to})

    def watching_opens_environment(self, log: str, slow_walk: bool) -> dict:
        """Changes to the environment that log every open nelvo makes, on any
        of its threads, to log (tests/faults), and with slow_walk make each
        open of the walk's own thread wait a millisecond first."""
        settings = {"NELVO_WATCH_OPENS": log}
        if slow_walk:
            settings["NELVO_SLOW_WALK"] = "1"
        return self._faults_environment(settings)

    def _faults_environment(self, settings: dict) -> dict:
        if not self.faults:
            raise unittest.SkipTest("no faults library given (run_e2e.py --faults)")
        preload = " ".join(filter(None, [self.faults, os.environ.get("LD_PRELOAD")]))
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

    def unprivileged(self, command: list) -> Optional[list]:
        """command run as a user without root's right to open any file, or
        None when this machine cannot do that."""
        if os.geteuid() != 0:
            return command
        setpriv = shutil.which("setpriv")
        if not setpriv:
            return None
        import pwd
        return self.as_user(setpriv, pwd.getpwnam("nobody"), command)

    def as_user(self, setpriv: str, user, command: list) -> list:
        """command run by setpriv as user (a pwd entry), with no other
        group."""
        return [setpriv, f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                "--clear-groups", "--", *command]


_CURRENT: Optional[Target] = None


def set_target(target: Target) -> None:
    global _CURRENT
    _CURRENT = target


def require(what: str) -> None:
    """Skips the running case where the current target cannot set up what
    (a key of Target.cannot)."""
    tgt = current()
    if what in tgt.cannot:
        raise unittest.SkipTest(f"not on {tgt.family}: {tgt.cannot[what]}")


def current() -> Target:
    if _CURRENT is None:
        raise RuntimeError("run the cases through run_e2e.py --nelvo PATH")
    return _CURRENT

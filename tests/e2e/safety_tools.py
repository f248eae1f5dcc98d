"""What the safety cases share: dirty text, the repair as a user expects it,
nelvo run while the case acts on it, and a report read line by line.

The safety cases make faults real around a run: a signal, a second run, a
writer, a folder pulled away. Where a case needs nelvo at a known point, it
reads nelvo's report from a pseudo-terminal (one line at a time, as a user's
console shows it) and stops nelvo with SIGSTOP on the line it waits for: what
nelvo does next is then fixed, whatever the machine's speed.
"""

import errno
import fcntl
import os
import pty
import random
import select
import signal
import subprocess
import tty
import unittest
from typing import Callable, Dict, List, Optional, Sequence

import target as targets


def needs_posix(test: unittest.TestCase, why: str) -> None:
    """Skips the case on every other target, saying why it cannot be set up
    there."""
    tgt = targets.current()
    if tgt.family != "posix":
        test.skipTest(f"not on {tgt.family}: {why}")


def repaired(data: bytes) -> bytes:
    """Every lone CR made CR LF: the byte repair, for text with no mark."""
    out = data.replace(b"\r\n", b"\0CRLF\0")
    assert b"\0CRLF\0" not in data
    return out.replace(b"\r", b"\r\n").replace(b"\0CRLF\0", b"\r\n")


def dirty_text(rng: random.Random, size: int) -> bytes:
    """About size bytes of lines ended by lone CRs, CR LFs and LFs, starting
    with a letter (never an LF, that a CR before it would take)."""
    ends = [b"\r", b"\r\n", b"\n", b"\r\r\n", b"\r\r"]
    lines = []
    total = 0
    while total < size:
        line = b"line %d of some text" % rng.randrange(10**6) + rng.choice(ends)
        lines.append(line)
        total += len(line)
    return b"".join(lines)


def large_dirty(rng: random.Random, size: int) -> bytes:
    """A large dirty file, made from one dirty block, cheaply."""
    block = dirty_text(rng, 64 << 10)
    return b"x" + (block * (size // len(block) + 1))[:size - 1]


def write_files(root: str, files: Dict[str, bytes]) -> None:
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def read_file(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def shown(path: str) -> bytes:
    return os.fsencode(targets.current().show_path(path))


class Report:
    """A run's report, cut into its lines (none of the names a safety case
    makes holds a line end)."""

    def __init__(self, stdout: bytes):
        end = targets.current().line_end.encode()
        self.raw = stdout
        self.lines = stdout.split(end)
        self.complete = self.lines[-1] == b""
        if self.complete:
            self.lines.pop()

    def replaced(self) -> List[bytes]:
        return [l[len(b"replaced: "):] for l in self.lines
                if l.startswith(b"replaced: ")]

    def failures(self, code: int) -> List[bytes]:
        prefix = os.strerror(code).encode() + b" : "
        return [l[len(prefix):] for l in self.lines if l.startswith(prefix)]

    def summary(self) -> Optional[int]:
        if self.lines and self.lines[-1].startswith(b"replaced ") and \
                self.lines[-1].endswith(b" files."):
            return int(self.lines[-1][len(b"replaced "):-len(b" files.")])
        return None


class LiveRun:
    """nelvo running in folder, its report on a pseudo-terminal in raw mode
    (so line-buffered and byte for byte), its standard error on a pipe."""

    def __init__(self, folder: str, args: Sequence[str] = (), *,
                 preexec: Optional[Callable[[], None]] = None):
        tgt = targets.current()
        if tgt.live_report_on_pipe:
            master, slave = os.pipe()
        else:
            master, slave = pty.openpty()
            tty.setraw(slave)
        self.master = master
        self.buffer = b""
        self.process = subprocess.Popen(
            tgt.command(list(args)), cwd=folder, env=tgt.environment(),
            stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE,
            preexec_fn=preexec)
        os.close(slave)
        self.stopped = False

    def _read_some(self, timeout: Optional[float]) -> bool:
        """Reads what is there; False once nelvo's side is closed."""
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 1 << 16)
        except OSError as e:
            if e.errno == errno.EIO:  # the terminal's last writer has gone
                return False
            raise
        if not chunk:
            return False
        self.buffer += chunk
        return True

    def lines(self) -> List[bytes]:
        return Report(self.buffer).lines

    def _whole_lines(self) -> List[bytes]:
        return self.buffer.split(targets.current().line_end.encode())[:-1]

    def wait_for(self, done: Callable[[List[bytes]], bool],
                 timeout: float = 120) -> bool:
        """Reads until done(the whole lines so far) holds; False if the
        report ended first, or nothing came for timeout seconds."""
        while not done(self._whole_lines()):
            before = len(self.buffer)
            if not self._read_some(timeout) or len(self.buffer) == before:
                return done(self._whole_lines())
        return True

    def wait_for_line(self, accept: Callable[[bytes], bool]) -> bool:
        return self.wait_for(lambda lines: any(accept(l) for l in lines))

    def wait_for_lines(self, count: int) -> bool:
        return self.wait_for(lambda lines: len(lines) >= count)

    def stop(self) -> None:
        """Stops nelvo where it is, then takes in every line it wrote."""
        os.kill(self.process.pid, signal.SIGSTOP)
        os.waitpid(self.process.pid, os.WUNTRACED)
        self.stopped = True
        while True:
            before = len(self.buffer)
            if not self._read_some(0) or len(self.buffer) == before:
                break

    def resume(self) -> None:
        if self.process.poll() is None:  # a fatal signal may have ended it
            os.kill(self.process.pid, signal.SIGCONT)
        self.stopped = False

    def send(self, signum: int) -> None:
        self.process.send_signal(signum)

    def finish(self, timeout: float = 300):
        """Waits for the end; (report, standard error, exit status)."""
        if self.stopped:
            self.resume()
        while self._read_some(timeout):
            pass
        stderr = self.process.stderr.read()
        self.process.stderr.close()
        status = self.process.wait(timeout=timeout)
        os.close(self.master)
        return Report(self.buffer), stderr, status


def run_to_end(folder: str, args: Sequence[str] = (), *,
               preexec: Optional[Callable[[], None]] = None):
    """nelvo run in folder to its end, its report on a pipe."""
    tgt = targets.current()
    done = subprocess.run(tgt.command(list(args)), cwd=folder,
                          env=tgt.environment(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=600, preexec_fn=preexec)
    return Report(done.stdout), done.stderr, done.returncode


def locked_append(path: str, data: bytes) -> None:
    """Appends as a well-behaved writer does: under an exclusive flock."""
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        os.write(fd, data)
    finally:
        os.close(fd)  # drops the lock


def pre_order_problems(report: Report, root: str,
                       folders: Sequence[str]) -> List[str]:
    """Checks a report's folder and rewrite lines against the walk's order:
    each folder shown once, below one already shown (or the root first),
    and each rewritten file in the folder shown last."""
    problems = []
    separator = targets.current().path_separator.encode()

    def parent(path: bytes) -> bytes:
        return path.rpartition(separator)[0]

    known = {shown(os.path.join(root, f) if f else root) for f in folders}
    seen = set()
    current = None
    for line in report.lines[1:]:
        if line.startswith(b"replaced: "):
            path = line[len(b"replaced: "):]
            if current is None or parent(path) != current:
                problems.append(f"{path!r} rewritten outside its folder's visit")
        elif line in known:
            if line in seen:
                problems.append(f"folder {line!r} shown twice")
            if seen and parent(line) not in seen:
                problems.append(f"folder {line!r} shown before its parent")
            seen.add(line)
            current = line
    return problems


def limit_address_space(limit: int) -> Callable[[], None]:
    def prepare():
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return prepare


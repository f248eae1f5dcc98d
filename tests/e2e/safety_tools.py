"""What the safety cases share: nelvo run while the case acts on it, its
report read as it comes (report.Report), files written and read whole.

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
import select
import signal
import subprocess
import time
import tty
from typing import Callable, Dict, List, Optional, Sequence, Tuple

import target as targets
from fixtures import dirty_text, large_dirty
from report import Report


def write_files(root: str, files: Dict[str, bytes]) -> None:
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def log_among_busy_files(root: str, rng) -> Tuple[str, bytes]:
    """A log of dirty text beside large dirty files that keep a run busy
    while another program writes to the log: the log's path and its first
    bytes."""
    write_files(root, {f"n{i}.txt": large_dirty(rng, 2 << 20) for i in range(6)})
    log = os.path.join(root, "log.txt")
    first = dirty_text(rng, 4096)
    write_files(root, {"log.txt": first})
    return log, first


def read_file(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


class LiveRun:
    """nelvo running in folder, its report on a pseudo-terminal in raw mode
    (so line-buffered and byte for byte), its standard error on a pipe."""

    def __init__(self, folder: str, args: Sequence[str] = (), *,
                 preexec: Optional[Callable[[], None]] = None,
                 environment: Optional[dict] = None,
                 one_processor: bool = False):
        tgt = targets.current()
        if tgt.live_report_on_pipe:
            master, slave = os.pipe()
        else:
            master, slave = pty.openpty()
            tty.setraw(slave)
        self.master = master
        self.buffer = b""
        self.process = subprocess.Popen(
            tgt.command(list(args)), cwd=folder,
            env={**tgt.environment(), **(environment or {})},
            stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE,
            preexec_fn=self._prepare(preexec, one_processor))
        os.close(slave)
        self.stopped = False

    @staticmethod
    def _prepare(preexec, one_processor):
        if not one_processor:
            return preexec

        def prepare():
            targets.run_on_one_processor()
            if preexec:
                preexec()
        return prepare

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
               preexec: Optional[Callable[[], None]] = None,
               program: Optional[str] = None):
    """nelvo, or program (nelvo-check), run in folder to its end, its report
    on a pipe."""
    tgt = targets.current()
    done = subprocess.run(tgt.command(list(args), program), cwd=folder,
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


class WritePause:
    """nelvo's first write to a file held half-way (the faults library),
    the file half new and half old, until go(): the place to send a signal
    or to have another program open the file. The FIFOs are made beside the
    scratch tree."""

    def __init__(self, test, scratch):
        self.prefix = scratch.root + ".pause"
        for end in (".paused", ".go"):
            os.mkfifo(self.prefix + end)
            test.addCleanup(os.unlink, self.prefix + end)
        self.environment = targets.current().pausing_write_environment(self.prefix)
        # Opened before nelvo runs, so that nelvo's side never waits for it.
        self._paused = os.open(self.prefix + ".paused", os.O_RDONLY | os.O_NONBLOCK)
        test.addCleanup(os.close, self._paused)

    def wait(self, process: subprocess.Popen, timeout: float = 60) -> bool:
        """Whether nelvo came to the pause: False if it ended first or did
        not come within timeout seconds."""
        seen = b""
        deadline = time.monotonic() + timeout
        while b"\n" not in seen:
            if process.poll() is not None or time.monotonic() > deadline:
                return False
            ready, _, _ = select.select([self._paused], [], [], 0.1)
            if ready:
                seen += os.read(self._paused, 64)
        return True

    def go(self, process: subprocess.Popen, timeout: float = 60) -> None:
        """Lets the paused write go on (nothing to do if nelvo has ended)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                os.close(os.open(self.prefix + ".go", os.O_WRONLY | os.O_NONBLOCK))
                return
            except OSError as e:
                # No reader yet: nelvo is still on its way to the wait.
                if e.errno != errno.ENXIO or process.poll() is not None or \
                        time.monotonic() > deadline:
                    return
            time.sleep(0.01)


def limit_address_space(limit: int) -> Callable[[], None]:
    def prepare():
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return prepare


"""nelvo.exe, the Windows program, run under Wine: its differences, said once.

- The command is wine and nelvo.exe; Wine's environment is set here
  (UTF-8 names, no Wine messages, no installer prompts or crash dumps).
- Paths read as Windows gives them: Z: for the Linux root, backslashes.
- Standard output is in text mode: every line ends in CR LF. A system text
  brings its own CR LF, which text mode makes CR CR LF, so " : " and the path
  stand on the line after it.
- Wine's system texts are not Windows' wording: a failure report is compared
  by its shape, a text of one or more lines, not word for word.
- Windows keeps file times in 100 ns units.
- Another process holds a file as nelvo does, with share mode 0: a Windows
  helper of the tests' own, under the same Wine server (Wine does not enforce
  sharing against Linux processes).
- A parent that ignores Ctrl-C is that helper too: it starts nelvo.exe in a
  process group of its own, which Wine makes a Linux session of its own, so
  the interrupt goes to nelvo.exe's process, found by program and folder.
- Root opens read-only files under Wine too; an unprivileged run gets a Wine
  prefix of its own, as Wine refuses a prefix that its user does not own, and
  a temporary folder of its own for the server's socket and Wine's temporary
  files: /tmp need not be writable by that user.
"""

import atexit
import contextlib
import errno
import glob
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from typing import Optional, Sequence, Tuple

from target import Target

WINE_ENVIRONMENT = {
    # A C locale would drop the high bit of every name.
    "LANG": "C.UTF-8",
    "LC_ALL": "C.UTF-8",
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winedbg.exe=d",
}


class WineTarget(Target):
    """nelvo.exe run by Wine, in the Wine prefix of the environment."""

    family = "wine"
    line_end = "\r\n"
    path_separator = "\\"
    live_report_on_pipe = True
    # Wine lists and opens files many times slower than Linux: the trees of
    # 200,000 files and 100,000 entries are built at a tenth of their size.
    large_tree_divisor = 10
    lengthening_reserves = False
    cannot = {
        "watch_opens":
            "what Wine opens for nelvo.exe is Wine's, not nelvo.exe's own",
        "file_size_limit":
            "Windows has no file-size limit; under Wine the Linux one kills "
            "the process with SIGXFSZ, which no Win32 call can ignore",
        "descriptor_limit":
            "Windows has no limit of open handles of that kind; under Wine "
            "the Linux one binds Wine's own process and server, not nelvo.exe",
        "deleted_current_folder":
            "Wine's launcher cannot start in a deleted folder: it complains on "
            "standard error and gives the program a folder of its own",
        "mounted_folder":
            "Wine lists a mount point as a reparse point, a folder nelvo does "
            "not enter (test_windows shows a full disk from inside one)",
        "paths_past_path_max":
            "Wine reaches a file by a Linux path through its prefix, which "
            "Linux refuses past 4096 bytes (DeepPaths shows the report)",
        "every_byte_in_names":
            "Wine shows a Linux name that holds a character no Windows name "
            "may hold (\\ : * ? \" < > | and the controls) by a short name "
            "of its own making, so no report can show it as it stands",
        "control_characters_in_names":
            "a Windows name cannot hold a control character; Wine shows a "
            "Linux name that holds one by a short name of its own making",
        "current_folder_past_260":
            "Wine 8 crashes any program started in a folder past 260 characters",
        "reads_keep_access_time":
            "Wine reads a file through Linux without O_NOATIME and does not "
            "honour the all-ones time that keeps Windows from moving it",
        # The faults library is preloaded into Wine, which does nelvo.exe's
        # reads, writes and name look-ups itself; its server opens the
        # files: a fault that needs nelvo's own calls cannot be made there.
        "failing_write":
            "the faults library fails the Linux build's writes; Wine, as "
            "Windows, reports a write that fails part-way as a shorter write, "
            "and nelvo.exe writes the rest",
        "flock_writer":
            "Wine takes no flock, and no Windows writer can come between "
            "nelvo.exe's open and its close, which share the file with no one",
        "file_lease":
            "Windows itself keeps every other opener out of a file opened "
            "with no sharing (test_windows); the lease is the Linux build's "
            "way to the same",
        "unlocked_writer":
            "no Windows writer can come between nelvo.exe's open and its "
            "read, which share the file with no one",
        "swapping_folder":
            "Wine's server, not the process, opens folders; SwappedAtTheOpen "
            "swaps a folder at a file's open instead",
        "look_up_by_open":
            "nelvo-check.exe has every file's size and attributes from its "
            "listing: Windows lists them with the names, and no file is "
            "looked up later by an open",
        "count_in_hand":
            "Wine's server opens the files nelvo.exe asks for and hands "
            "their descriptors over, past the faults library's count",
        "fuse_link_counts":
            "to a Windows program under Wine a FUSE file system is a local "
            "volume, whose names of one file nothing tells apart from two "
            "files: sshfs gives each its own inode and one link",
        "journal_as_nobody":
            "nelvo.exe's journal is in the Wine prefix's local application "
            "data folder, not /var/tmp",
        "thread_waits":
            "Windows gives a program no count of its threads' waits: "
            "nelvo.exe keeps to its processors' count of threads, and a cold "
            "tree is not told from a warm one",
        "listing_ahead":
            "nelvo.exe reads each folder as the walk lists it: Windows lists "
            "sizes and attributes with the names, leaving nothing to read ahead",
        "posix_signals":
            "SIGTERM and SIGHUP are no Windows events; test_interrupt shows "
            "Ctrl-C under Wine",
        "address_space_limit":
            "Wine itself cannot start within the address space the case leaves",
        "lengthening_reserves_blocks":
            "nelvo.exe lengthens a file with SetEndOfFile, which Wine makes a "
            "plain ftruncate on a Linux file system; these are Linux's file "
            "systems, met by the Linux build",
        "chroot":
            "the chroot would need Wine and its prefix inside it",
        "strace":
            "strace watches a Linux program's own calls; under Wine they are "
            "Wine's",
        "file_links":
            "under Wine a link to a file is followed, not seen as a link",
        "unix_sockets": "Wine has no Unix sockets to list",
        "pre_commit":
            "pre-commit runs the hook's entry as a Linux program: the Linux "
            "build's case shows the hook",
        "devices": "what Wine makes of a Linux device is Wine's",
        "backslash_in_names": "a backslash separates paths on Windows",
        "slash_starts_paths":
            "nelvo.exe reads \"/\" as \"-\" in every argument, as it always "
            "has: /tx is -tx, and a folder /tmp/docs is /t",
        "closed_output_is_null":
            "Wine gives a closed descriptor a handle of its own "
            "(test_stopped_by_a_closed_standard_output)",
    }

    def __init__(self, nelvo: str, wine: str, helper: str,
                 faults: Optional[str] = None, check: Optional[str] = None):
        super().__init__(nelvo, faults, check=check)
        self.wine = shutil.which(wine) or wine
        self.helper = os.path.abspath(helper)
        self._nobody_home: Optional[str] = None
        self._nobody_refused: Optional[str] = None
        self._start_wine()
        self._check_drive_mapping()

    @staticmethod
    def listing_order(names: Sequence[str]) -> list:
        # Wine sorts a folder's entries by name before it lists them.
        return sorted(names)

    @property
    def longest_path(self) -> int:
        """The longest Linux path of a folder nelvo.exe can list: Wine
        opens it as the prefix's dosdevices/z: and the path, which Linux
        takes up to PATH_MAX (4096 bytes, the final zero included)."""
        prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
        return 4095 - len(os.fsencode(os.path.join(prefix, "dosdevices", "z:")))

    def describe(self) -> str:
        return f"{self.wine} {self.nelvo}"

    def journal_folders(self) -> list:
        # Each Wine prefix's local application data folder: the runner's
        # own, and those of the prefixes made for other users.
        prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
        return glob.glob(os.path.join(prefix, "drive_c", "users", "*",
                                      "AppData", "Local", "nelvo")) + \
            glob.glob(os.path.join(tempfile.gettempdir(), "nelvo-wine-*", "prefix",
                                   "drive_c", "users", "*", "AppData", "Local",
                                   "nelvo"))

    def legacy_code_page_programs(self) -> Tuple[str, str]:
        # Built beside nelvo.exe with a manifest that leaves the UTF-8 code
        # page out (CMake's NELVO_LEGACY_CODE_PAGE): Wine then gives them
        # the code page of its locale, as Windows 7 to 10 version 1809 do.
        folder = os.path.join(os.path.dirname(self.nelvo), "legacy-code-page")
        programs = (os.path.join(folder, os.path.basename(self.nelvo)),
                    os.path.join(folder, os.path.basename(self.check)))
        missing = [p for p in programs if not os.path.isfile(p)]
        if missing:
            raise unittest.SkipTest(
                f"no legacy code page build ({', '.join(missing)}): built "
                "with NELVO_LEGACY_CODE_PAGE=OFF")
        return programs

    def command(self, args: Sequence[str], program: Optional[str] = None) -> list:
        return [self.wine, program or self.nelvo, *args]

    def programs(self) -> set:
        return {*super().programs(), self.helper}

    def environment(self) -> dict:
        env = dict(os.environ)
        env.update(WINE_ENVIRONMENT)
        env.pop("DISPLAY", None)
        return env

    def show_path(self, path: str) -> str:
        return self.windows_path(path)

    @staticmethod
    def windows_path(path: str) -> str:
        # Wine's prefix maps Z: to the Linux root.
        return "Z:" + path.replace("/", "\\")

    def _start_wine(self) -> None:
        """A persistent Wine server with its services running, started with
        no pipe of ours: a service that a run started would hold that run's
        output open, and each cold start costs seconds."""
        quiet = {"env": self.environment(), "stdin": subprocess.DEVNULL,
                 "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        server = shutil.which("wineserver") or "wineserver"
        # Fails when a server already runs (scripts/test-windows.sh starts
        # one for the whole suite); that one is left to whoever started it.
        started = subprocess.run([server, "--persistent"], timeout=60, **quiet)
        if started.returncode == 0:
            atexit.register(subprocess.run, [server, "--kill"], timeout=60,
                            **quiet)
        subprocess.run([self.wine, "cmd.exe", "/c", "exit"], timeout=300,
                       **quiet)

    def _check_drive_mapping(self) -> None:
        """The mapping above, against Wine's own word for it."""
        here = os.path.realpath(tempfile.gettempdir())
        done = subprocess.run(
            [self.wine, "winepath.exe", "-w", here], env=self.environment(),
            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        said = done.stdout.decode("utf-8", "replace").strip()
        if said != self.windows_path(here):
            raise RuntimeError(f"Wine names {here} {said!r}, the cases expect "
                               f"{self.windows_path(here)!r}")

    def ignoring_ctrl_c(self, command: list):
        # The helper ignores Ctrl-C and starts nelvo.exe in a process group
        # of its own, which Wine makes a Linux session of its own too.
        return [self.wine, self.helper, "ignoring-ctrl-c",
                self.windows_path(command[1]), *command[2:]], None

    def interrupt_started(self, process: subprocess.Popen, cwd: str) -> None:
        # nelvo.exe is the helper's child under Wine's server, not Linux's:
        # it is found as the process that runs it in the run's folder.
        shown = os.fsencode(self.windows_path(self.nelvo))
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        program = f.read().split(b"\0")[0]
                    folder = os.readlink(f"/proc/{pid}/cwd")
                except OSError:
                    continue
                if program == shown and folder == cwd:
                    os.kill(int(pid), signal.SIGINT)
                    return
            time.sleep(0.1)
        raise RuntimeError(f"no {self.nelvo} running in {cwd}")

    # Wine turns the SIGINT of Target.interrupt into CTRL_C_EVENT; nelvo
    # ends with STATUS_CONTROL_C_EXIT, 0xC000013A, of which Linux sees the
    # low byte.
    interrupted_status = 0x3A

    def system_text(self, code: int) -> Tuple[bytes, str]:
        # One or more lines of text, each with the system's CR LF.
        return (rb"(?:[^\r\n]+\r\r\n)+",
                f"<system text for {errno.errorcode.get(code, code)}>\r\r\n")

    def cause_text(self, code: int) -> Tuple[bytes, str]:
        return (rb"[^\r\n]+", f"<system text for {errno.errorcode.get(code, code)}>")

    def kept_time(self, ns: int) -> int:
        return ns - ns % 100

    def file_times(self, path: str) -> Tuple[int, int, int]:
        """Creation, last-access and last-write times as Windows reads
        them (GetFileTime), in 100 ns units."""
        done = subprocess.run(
            [self.wine, self.helper, "times", self.windows_path(path)],
            env=self.environment(), stdin=subprocess.DEVNULL,
            capture_output=True, timeout=60)
        fields = done.stdout.split()
        if done.returncode != 0 or len(fields) != 3:
            raise RuntimeError(f"no file times for {path}: {done.stdout!r}")
        creation, access, write = (int(field) for field in fields)
        return creation, access, write

    def code_page(self) -> int:
        """The ANSI code page that nelvo's manifest gives a program (the
        helper embeds the same manifest file)."""
        done = subprocess.run([self.wine, self.helper, "acp"],
                              env=self.environment(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        return int(done.stdout)

    @contextlib.contextmanager
    def hold_file(self, path: str):
        holder = subprocess.Popen(
            [self.wine, self.helper, "hold", self.windows_path(path)],
            env=self.environment(), stdin=subprocess.PIPE,
            stdout=subprocess.PIPE)
        try:
            said = holder.stdout.readline()
            if said != b"held\r\n":
                raise RuntimeError(f"the helper could not hold {path}: {said!r}")
            yield
        finally:
            holder.stdin.close()
            holder.wait(timeout=60)

    def as_user(self, setpriv: str, user, command: list) -> list:
        # Wine wants a prefix of the user's own.
        home = self._home_for(user, setpriv)
        return super().as_user(setpriv, user, [*self._user_environment(home), *command])

    @staticmethod
    def _user_environment(home: str) -> list:
        # Wine's server makes its socket folder under TMPDIR, and Wine's
        # programs their temporary files: both stay in the user's own home.
        return ["env", f"WINEPREFIX={os.path.join(home, 'prefix')}", f"HOME={home}",
                f"TMPDIR={os.path.join(home, 'tmp')}"]

    def _home_for(self, user: pwd.struct_passwd, setpriv: str) -> str:
        """A home holding a Wine prefix and a temporary folder, both that
        user's own, made on first use, its server kept running until the
        suite ends. A machine where that cannot be had skips the case that
        asked, with the reason."""
        if self._nobody_refused:
            raise unittest.SkipTest(self._nobody_refused)
        if self._nobody_home:
            return self._nobody_home
        home = tempfile.mkdtemp(prefix="nelvo-wine-nobody-")
        for folder in (home, os.path.join(home, "prefix"), os.path.join(home, "tmp")):
            os.makedirs(folder, exist_ok=True)
            os.chown(folder, user.pw_uid, user.pw_gid)
            os.chmod(folder, 0o700)
        as_user = super().as_user(setpriv, user, self._user_environment(home))
        env = self.environment()
        server = shutil.which("wineserver") or "wineserver"
        quiet = {"env": env, "stdin": subprocess.DEVNULL,
                 "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}

        def remove():
            subprocess.run([*as_user, server, "--kill"], timeout=60, **quiet)
            subprocess.run([*as_user, server, "--wait"], timeout=60, **quiet)
            shutil.rmtree(home, ignore_errors=True)
        # Registered before the prefix is made, so that a failure half-way
        # leaves no server behind either.
        atexit.register(remove)
        # The server first, so that it is the one wineboot and every run
        # use; it leaves its own process, so nothing waits on its output.
        # What they say goes to a file, not a pipe: the services that
        # wineboot starts would hold a pipe open after it ends.
        said_path = os.path.join(home, "set-up.log")
        for step in ([server, "--persistent"], ["wineboot", "--init"]):
            with open(said_path, "wb") as said_file:
                done = subprocess.run([*as_user, *step], timeout=300,
                                      **{**quiet, "stderr": said_file})
            if done.returncode != 0:
                with open(said_path, "rb") as said_file:
                    said = said_file.read().decode("utf-8", "replace").strip()[-300:]
                self._nobody_refused = (
                    f"no Wine prefix for {user.pw_name}: {' '.join(step)} "
                    f"ended with status {done.returncode}: {said!r}")
                raise unittest.SkipTest(self._nobody_refused)
        self._nobody_home = home
        return home

"""Ctrl-C stops the run between two files: every file is either repaired
whole or untouched, the report is the walk up to the interrupt and names
exactly the files repaired, there is no summary line, and nelvo ends with
the platform's status for Ctrl-C. So does every other signal that would end
a process, each in its own way."""

import signal
import unittest

import target as targets
from fixtures import FIXED, LONE, repaired
from harness import Case, Scratch, add_cases, interrupted_after_first_rewrite
from report import DEFAULT_MASKS, Report, folder, replaced, summary
from target import encode

# Enough files that the run is still going when the first rewrite line
# arrives, which to a pipe may be a buffer of some dozens of lines late.
FOLDERS, FILES = 20, 200


class Interrupt(unittest.TestCase):

    def test_ctrl_c_stops_between_files(self):
        self.check_stopped_between_files(ignoring=False)

    def test_ctrl_c_stops_a_run_its_parent_started_ignoring_it(self):
        # A parent that ignores Ctrl-C leaves its children ignoring it: on
        # Windows a new process group, or the flag it inherits, and only
        # Ctrl-Break would stop the run.
        targets.require("ctrl_c_taken_back")
        self.check_stopped_between_files(ignoring=True)

    def check_stopped_between_files(self, ignoring):
        tgt = targets.current()
        scratch = Scratch(self)
        scratch.build({f"d{i:02}/f{j:03}.txt": LONE
                       for i in range(FOLDERS) for j in range(FILES)})
        result = interrupted_after_first_rewrite(tgt.command([]), scratch.root,
                                                 tgt.environment(),
                                                 ignoring=ignoring)
        came = Report(result.stdout)
        self.assertTrue(came.complete, "the report's last line is cut")
        report = came.lines

        after = scratch.snapshot()
        repaired = {rel for rel, state in after.items()
                    if state.kind == "file" and state.data == FIXED}
        untouched = {rel for rel, state in after.items()
                     if state.kind == "file" and state.data == LONE}
        self.assertEqual(len(repaired) + len(untouched), FOLDERS * FILES,
                         "a file is neither repaired nor as it was")
        self.assertTrue(untouched, "the run ended before the interrupt came")

        def shown(rel=""):
            return encode(tgt.show_path(scratch.path(rel)))

        self.assertEqual(report[:2],
                         [b"file mask: *.txt;*.htm;*.html;", shown()])
        # Each folder entered is finished before the next one, but for the
        # one the interrupt came in.
        folder_of = {shown(f"d{i:02}"): f"d{i:02}" for i in range(FOLDERS)}
        entered, named = [], set()
        for line in report[2:]:
            if line in folder_of:
                entered.append(folder_of[line])
                continue
            self.assertTrue(line.startswith(b"replaced: "),
                            f"not a line of the walk: {line!r}")
            path = line[len(b"replaced: "):]
            rel = next((rel for rel in repaired if shown(rel) == path), None)
            self.assertIsNotNone(rel, f"{line!r} names no repaired file")
            self.assertTrue(entered and rel.startswith(entered[-1] + "/"),
                            f"{line!r} outside the folder last entered")
            named.add(rel)
        self.assertEqual(named, repaired)
        for done in entered[:-1]:
            self.assertEqual(sum(rel.startswith(done + "/") for rel in repaired),
                             FILES, f"{done} left half done")
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.status, tgt.interrupted_status)


def _catchable_ending_signals():
    """Every signal whose default ends the process and that a program may
    catch, but for the faults of the program itself (SIGSEGV, SIGBUS,
    SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) and SIGPIPE: with the
    real-time ones as the C library leaves them to programs."""
    named = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
             signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
             signal.SIGPROF, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGPWR,
             signal.SIGSTKFLT, signal.SIGIO]
    return named + list(range(signal.SIGRTMIN, signal.SIGRTMAX + 1))


class EverySignal(unittest.TestCase):
    """Each signal that would end nelvo comes while a file's write is half
    done: the file is finished and reported, the report is flushed, the
    walk goes no further, and nelvo ends as that signal ends a process. One
    that nelvo was started with ignored (nohup's SIGHUP) stays ignored."""


# Large enough that a write is a real piece of work.
DATA = b"line\r" * 200000
FIXED_DATA = repaired(DATA)
# The first file written is the one *.txt lists, the first mask; a file of
# each other mask beside it and one in a subfolder are never reached.
SIGNALLED_TREE = {"f0.txt": DATA, "f1.htm": DATA, "f2.html": DATA, "sub/f3.txt": DATA}


def signal_name(signum: int) -> str:
    return (f"SIGRTMIN_{signum - signal.SIGRTMIN}" if signum >= signal.SIGRTMIN
            else signal.Signals(signum).name)


add_cases(EverySignal, [
    *[Case(f"file_in_hand_finished_and_run_ended_as_{signal_name(signum)}",
           SIGNALLED_TREE, (DEFAULT_MASKS, folder(), replaced("f0.txt")),
           signal=signum, status=-signum, changes={"f0.txt": FIXED_DATA},
           needs=("posix_signals", "faults"))
      for signum in _catchable_ending_signals()],
    Case("signal_ignored_at_start_stays_ignored", SIGNALLED_TREE,
         (DEFAULT_MASKS, folder(), replaced("f0.txt"), replaced("f1.htm"),
          replaced("f2.html"), folder("sub"), replaced("sub/f3.txt"), summary(4)),
         signal=signal.SIGHUP, signal_ignored=True,
         changes={rel: FIXED_DATA for rel in SIGNALLED_TREE},
         needs=("posix_signals", "faults")),
])

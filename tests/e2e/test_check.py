"""nelvo-check: nelvo's walk and report, with a look instead of a rewrite.

Each tree is checked first and repaired by nelvo after: the check must leave
every byte and every time as it was, and its report must be nelvo's own with
"needs repair: " for "replaced: " and "N files need repair." for the
summary, naming exactly the files nelvo then rewrites.
"""

import dataclasses
import errno
import os
import re
import shutil
import subprocess
import unittest
from typing import Dict, Tuple

import target as targets
from fixtures import CLEAN, FIXED, LONE
from harness import (OLD_ACCESS_NS, ROOT, Case, Entry, Fifo, File, Folder, Link,
                     Scratch, Socket, add_cases)
from report import (DEFAULT_MASKS, Path, any_order, failed, folder, line,
                    masks, replaced, shown, summary)
from target import per_target


def needs_repair(rel: str):
    return line("needs repair: ", folder(rel).pieces[0])


def check_summary(count: int):
    return line(f"{count} files need repair.")


CHECK_USAGE = (
    line("nelvo-check ver.1.00"),
    line("\tList the files that nelvo would repair (lone CRs), changing "
         "nothing."),
    line("usage:"),
    line("\tnelvo-check [-q] [-m=*.txt;*.html] [--] [PATH...]"),
    line("\tPATH : a file to check, whatever the masks, or a folder to walk;"),
    line("\t       none: the current folder."),
    line("\tq : quiet: only the files that need repair, failures and the "
         "summary."),
    line("\tm : set file mask."),
    line("\t    default mask : *.txt;*.htm;*.html"),
    line("exit status: 0 no file needs repair, 1 some do, 2 an error."),
    line(""),
)


def utf16(text: str) -> bytes:
    return b"\xff\xfe" + text.encode("utf-16-le")


@dataclasses.dataclass(frozen=True)
class Tree:
    name: str
    tree: Dict[str, Entry]
    args: Tuple[str, ...] = ()
    needs: Tuple[str, ...] = ()  # keys of Target.cannot


# Trees on which the check and the repair that follows it are compared.
TREES = [
    Tree("mixed", {
        "a.txt": LONE, "clean.txt": CLEAN, "empty.htm": b"",
        "page.html": b"<p>\r</p>", "code.c": LONE,
        "sub/b.htm": LONE, "sub/deeper/c.txt": b"x\r\ry",
        "sub/deeper/fine.html": b"ok\r\n",
        "other/u16.txt": utf16("one\rtwo\r\n"),
        "other/u16clean.txt": utf16("one\r\ntwo\r\n"),
        # UTF-16 CR LF units are not lone CRs: nothing to repair.
        "other/u16pairs.txt": utf16("a\r\nb\r\n"),
        ".hidden/d.txt": LONE, "x.txt/inner.txt": LONE,
    }),
    Tree("nothing_to_repair", {"a.txt": CLEAN, "s/b.htm": b"", "s/c.c": LONE}),
    # Listed under both masks: nelvo's second hand-over finds the file as
    # its first rewrite left it, so the check names it once too.
    Tree("listed_twice", {"a.txt": LONE, "b.txt": CLEAN},
         args=("-m=*.txt;*.TXT",)),
    Tree("masks_given", {"a.c": LONE, "b.h": LONE, "c.txt": LONE},
         args=("-m=*.c", "/M=*.h;;*.c")),
    Tree("empty_mask_set", {"a.txt": LONE, "s/b.txt": LONE}, args=("-m=",)),
    Tree("special_entries", {
        "real.txt": LONE, "link.txt": Link("real.txt"),
        "dangling.txt": Link("nowhere"), "pipe.txt": Fifo(),
        "sock.txt": Socket(), "ro.txt": File(LONE, 0o444),
        "loop": Link("."), "linked": Link("sub"), "sub/s.txt": LONE,
    }, needs=("file_links", "unix_sockets")),
    # Quoted in both reports alike: no name passes for a line of either.
    Tree("names_holding_controls", {
        "a\nreplaced: b.txt": LONE, "clean\r.txt": CLEAN,
        "x\nneeds repair: /y/z.txt": LONE, "t\tab/\x1b[2Kc.htm": LONE,
        "s\n0 files need repair./d.txt": CLEAN,
    }, needs=("control_characters_in_names",)),
]


def as_nelvo_report(check_stdout: bytes, line_end: bytes) -> bytes:
    """The check's report with its own lines turned into nelvo's."""
    lines = check_stdout.split(line_end)
    out = []
    for text in lines:
        if text.startswith(b"needs repair: "):
            text = b"replaced: " + text[len(b"needs repair: "):]
        else:
            m = re.fullmatch(rb"(\d+) files need repair\.", text)
            if m:
                text = b"replaced %s files." % m.group(1)
        out.append(text)
    return line_end.join(out)


def named(stdout: bytes, line_end: bytes, prefix: bytes) -> list:
    return [text[len(prefix):] for text in stdout.split(line_end)
            if text.startswith(prefix)]


class CheckThenRepair(unittest.TestCase):

    def age_folders(self, scratch: Scratch) -> Dict[str, Tuple[int, int]]:
        """Gives every folder a last-access time older than its last write,
        which a plain read of it would move, and returns the folders' times
        as lstat gives them, without reading any folder."""
        rels = [""] + [rel for rel, state in scratch.before.items()
                       if state.kind == "folder"]
        for rel in rels:
            st = os.lstat(scratch.path(rel))
            os.utime(scratch.path(rel), ns=(OLD_ACCESS_NS, st.st_mtime_ns),
                     follow_symlinks=False)
        return self.folder_times(scratch, rels)

    @staticmethod
    def folder_times(scratch: Scratch, rels) -> Dict[str, Tuple[int, int]]:
        times = {}
        for rel in rels:
            st = os.lstat(scratch.path(rel))
            times[rel] = (st.st_atime_ns, st.st_mtime_ns)
        return times

    def unchanged(self, scratch: Scratch) -> None:
        """Nothing of the tree moved: entries, bytes, modes and file times,
        last access included where the platform can keep it."""
        after = scratch.snapshot()
        keeps_access = targets.can("reads_keep_access_time")
        for rel in sorted(set(scratch.before) | set(after)):
            was, now = scratch.before.get(rel), after.get(rel)
            if not keeps_access and was and now:
                was = dataclasses.replace(was, access_ns=0)
                now = dataclasses.replace(now, access_ns=0)
            self.assertEqual(was, now, f"{rel} changed under nelvo-check")

    def run_tree(self, tree: Tree) -> None:
        tgt = targets.current()
        targets.require(*tree.needs)
        if not os.path.exists(tgt.check):
            self.fail(f"no nelvo-check at {tgt.check} (run_e2e.py --check)")
        scratch = Scratch(self)
        scratch.build(tree.tree)
        folders_before = self.age_folders(scratch)
        check = scratch.run(tree.args, check=True)
        folders_after = self.folder_times(scratch, folders_before)
        self.assertEqual(check.stderr, b"")
        self.unchanged(scratch)
        if targets.can("reads_keep_access_time"):
            self.assertEqual(folders_before, folders_after,
                             "a folder's times moved under nelvo-check")

        repair = scratch.run(tree.args)
        self.assertEqual((repair.stderr, repair.status), (b"", 0))
        end = tgt.line_end.encode()
        self.assertEqual(as_nelvo_report(check.stdout, end), repair.stdout,
                         "the check's report is not nelvo's")
        to_repair = named(check.stdout, end, b"needs repair: ")
        self.assertEqual(check.status, 1 if to_repair else 0)
        self.assertEqual(to_repair, named(repair.stdout, end, b"replaced: "))
        # And the files nelvo rewrote are those, by what is on disk now.
        after = scratch.snapshot()
        rewritten = sorted(
            shown(scratch.path(rel))
            for rel, state in after.items()
            if state.kind == "file" and scratch.before[rel].data != state.data)
        self.assertEqual(sorted(to_repair), rewritten)


for _tree in TREES:
    def _method(self, tree=_tree):
        self.run_tree(tree)
    _method.__name__ = "test_" + _tree.name
    setattr(CheckThenRepair, _method.__name__, _method)


class CheckReport(unittest.TestCase):
    """Exact reports and statuses, where nelvo's would not show the check's
    own behaviour."""


def check_case(name, tree, args, expect, status, **more):
    return Case(name, tree, tuple(expect), args=tuple(args), status=status,
                program="check", **more)


add_cases(CheckReport, [
    check_case("report", {"a.txt": LONE, "ok.txt": CLEAN, "s/b.htm": LONE}, (),
               [DEFAULT_MASKS, folder(), needs_repair("a.txt"), folder("s"),
                needs_repair("s/b.htm"), check_summary(2)], 1),
    check_case("clean_tree", {"a.txt": CLEAN, "s/b.c": LONE}, (),
               [DEFAULT_MASKS, folder(), folder("s"), check_summary(0)], 0),
    # Refused as nelvo refuses, with the check's usage text and status 2;
    # -t too: the check keeps every time, so there is none to ask for.
    *[check_case(f"refused_command_line_{name}", {"a.txt": LONE}, args,
                 [line(error), *CHECK_USAGE], 2)
      for name, args, error in [
          ("t", ("-t",), "Error-illegal option : -t"),
          ("t_after_masks", ("-m=*.c", "-t"), "Error-illegal option : -t"),
          ("w", ("-w",), "Error-illegal option : -w"),
          ("m", ("-m",), "Error-illegal option : -m"),
          ("dash", ("-",), "Error-illegal option : -"),
          ("x_after_q", ("-q", "-x", "a.txt"), "Error-illegal option : -x"),
          # On POSIX /T is a path, as every absolute path begins so.
          *([("slash_t", ("/T",), "Error-illegal option : /T")]
            if targets.can("slash_options") else [])]],
    *[check_case(f"accepted_masks_{name}", {"a.txt": LONE}, args,
                 [mask_line, folder(), needs_repair("a.txt"), check_summary(1)], 1)
      for name, args, mask_line in [
          ("m", ("-m=a.*",), masks("a.*")),
          ("later_wins", ("/M=*.C", "-m=*.txt"), masks("*.txt")),
          ("empty_masks_skipped", ("-M=;;*.txt;",), masks("*.txt"))]],
    check_case("deleted_current_folder", {"a.txt": LONE, "gone": Folder()}, (),
               [line("Error-can't get current folder!")], 2, cwd="gone",
               remove_cwd=True),
    # nelvo's own open would be refused; the check takes no lock, so on
    # Linux it reads the file beside the holder. Windows' share mode 0
    # keeps every other opener out, the check too: that file could not be
    # read, and the check cannot say it is clean.
    check_case("file_held_by_another_program", {"held.txt": LONE, "b.txt": LONE}, (),
               [per_target(
                   posix=[DEFAULT_MASKS, folder(),
                          any_order(needs_repair("held.txt"), needs_repair("b.txt")),
                          check_summary(2)],
                   wine=[DEFAULT_MASKS, folder(),
                         any_order(failed(errno.EBUSY, "held.txt"),
                                   needs_repair("b.txt")),
                         check_summary(1)])],
               per_target(posix=1, wine=2), held=("held.txt",)),
])


class CheckPaths(unittest.TestCase):
    """nelvo-check handed files and folders: a file is looked at whatever
    the masks, a folder walked with them; a path that is not there is a
    failure and status 2."""


PATHS_TREE = {"a.txt": LONE, "ok.txt": CLEAN, "code.c": LONE, "-x.txt": LONE,
              "s/b.htm": LONE, "s/c.c": LONE, "s/ok.html": CLEAN,
              "t/d.txt": LONE}
QUIET_TREE = {"a.txt": LONE, "ok.txt": CLEAN, "s/b.htm": LONE, "s/c.c": LONE,
              "s/deeper/c.txt": CLEAN}
LINKS_TREE = {"real.txt": LONE, "link.txt": Link("real.txt"),
              "dangling.txt": Link("nowhere"), "sub/s.txt": LONE,
              "linked": Link("sub"), "pipe.txt": Fifo()}


def quiet(name, args, expect, status):
    count = sum(1 for item in expect if "needs" in repr(item))
    return check_case(name, QUIET_TREE, args, [*expect, check_summary(count)], status)


add_cases(CheckPaths, [
    # Named files are looked at whatever the masks; folders are walked with
    # them; what is not named is not looked at.
    check_case("files_and_folders", PATHS_TREE, ("code.c", "s", "ok.txt"),
               [DEFAULT_MASKS, needs_repair("code.c"), folder("s"),
                needs_repair("s/b.htm"), check_summary(2)], 1),
    check_case("files_and_folders_with_masks", PATHS_TREE, ("-m=*.c", "s", "a.txt"),
               [masks("*.c"), folder("s"), needs_repair("s/c.c"),
                needs_repair("a.txt"), check_summary(2)], 1),
    check_case("clean_files_named", PATHS_TREE, ("ok.txt", "s/ok.html"),
               [DEFAULT_MASKS, check_summary(0)], 0),
    # "." is the current folder, as with no path at all.
    check_case("current_folder_named", PATHS_TREE, (".",),
               [DEFAULT_MASKS, folder(),
                any_order(needs_repair("a.txt"), needs_repair("-x.txt")),
                any_order([folder("s"), needs_repair("s/b.htm")],
                          [folder("t"), needs_repair("t/d.txt")]),
                check_summary(4)], 1),
    # Relative paths are taken from the current folder, absolute ones as
    # they stand; each is shown whole.
    check_case("paths_from_another_current_folder", PATHS_TREE,
               ("./b.htm", ROOT + "/t", "c.c"),
               [DEFAULT_MASKS, needs_repair("s/b.htm"), folder("t"),
                needs_repair("t/d.txt"), needs_repair("s/c.c"), check_summary(3)],
               1, cwd="s"),
    check_case("a_missing_path_fails_and_the_rest_is_checked", PATHS_TREE,
               ("a.txt", "nowhere.txt", "s"),
               [DEFAULT_MASKS, needs_repair("a.txt"),
                failed(errno.ENOENT, "nowhere.txt"), folder("s"),
                needs_repair("s/b.htm"), check_summary(2)], 2),
    # Clean files and a missing one: status 2, not 0.
    check_case("clean_files_and_a_missing_one", PATHS_TREE,
               ("-q", "ok.txt", "gone/x.txt"),
               [failed(errno.ENOENT, "gone/x.txt"), check_summary(0)], 2),
    check_case("double_dash_ends_the_options", PATHS_TREE, ("--", "-x.txt"),
               [DEFAULT_MASKS, needs_repair("-x.txt"), check_summary(1)], 1),
    check_case("double_dash_once", PATHS_TREE,
               ("-q", "--", "-x.txt", "--", "ok.txt"),
               [needs_repair("-x.txt"), failed(errno.ENOENT, "--"),
                check_summary(1)], 2),
    # Without it the name is read as an option, and refused.
    check_case("dash_name_without_double_dash", PATHS_TREE, ("-x.txt",),
               [line("Error-illegal option : -x.txt"), *CHECK_USAGE], 2),
    # Only what needs repair, the failures and the summary: no mask line,
    # no folder line.
    quiet("quiet", ("-q",), [needs_repair("a.txt"), needs_repair("s/b.htm")], 1),
    quiet("quiet_upper_with_current_folder", ("-Q", "."),
          [needs_repair("a.txt"), needs_repair("s/b.htm")], 1),
    quiet("quiet_paths", ("-q", "s", "a.txt", "ok.txt"),
          [needs_repair("s/b.htm"), needs_repair("a.txt")], 1),
    quiet("quiet_with_masks_and_a_missing_path", ("-q", "-m=*.c", "s", "nowhere"),
          [needs_repair("s/c.c"), failed(errno.ENOENT, "nowhere")], 2),
    # A link to a folder is walked, as nelvo run in it would walk it; a
    # link to a file is skipped as the walk skips it, never followed.
    check_case("links_named", LINKS_TREE,
               ("link.txt", "dangling.txt", "pipe.txt", "linked"),
               [DEFAULT_MASKS,
                line("skip file by attribute : ", Path("link.txt")),
                line("skip file by attribute : ", Path("dangling.txt")),
                line("skip file by attribute : ", Path("pipe.txt")),
                folder("linked"), needs_repair("linked/s.txt"),
                check_summary(1)], 1, needs=("file_links",)),
    check_case("links_named_quiet", LINKS_TREE, ("-q", "link.txt", "pipe.txt"),
               [check_summary(0)], 0, needs=("file_links",)),
])


class PreCommitHook(unittest.TestCase):
    """The checkout's pre-commit hook, run by Debian's pre-commit on a git
    repository of the case's own: a staged text file that holds a lone CR
    fails it, and passes once nelvo has repaired it. Nothing is fetched: the
    hook is taken from this checkout (try-repo), and runs the nelvo-check
    under test."""

    def git(self, repo, *args):
        done = subprocess.run(["git", "-C", repo, *args], capture_output=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_a_lone_cr_fails_the_hook_and_its_repair_passes(self):
        targets.require("pre_commit")
        for tool in ("git", "pre-commit"):
            if not shutil.which(tool):
                self.skipTest(f"no {tool} here (scripts/install-deps.sh "
                              "installs it)")
        top = os.path.dirname(os.path.dirname(os.path.dirname(
            os.path.abspath(__file__))))
        inside = subprocess.run(["git", "-C", top, "rev-parse",
                                 "--is-inside-work-tree"], capture_output=True)
        if inside.returncode != 0:
            self.skipTest("the sources are not a git checkout, which "
                          "pre-commit try-repo takes the hook from")
        tgt = targets.current()
        scratch = Scratch(self)
        # Names the masks do not choose: the hook checks what it is handed.
        scratch.build({"repo/notes.md": b"one\rtwo\n", "repo/ok.txt": CLEAN,
                       "repo/blob.bin": b"\x00\x01\r\x02",
                       "repo/unstaged.txt": LONE, "home": Folder()})
        repo = scratch.path("repo")
        self.git(repo, "init", "-q", ".")
        self.git(repo, "add", "notes.md", "ok.txt", "blob.bin")
        tools = os.path.join(scratch.root, "home", "bin")
        os.makedirs(tools)
        os.symlink(os.path.abspath(tgt.check), os.path.join(tools,
                                                            "nelvo-check"))
        env = {**os.environ, "PRE_COMMIT_HOME": scratch.path("home/cache"),
               "PATH": tools + os.pathsep + os.environ.get("PATH", ""),
               "GIT_CONFIG_GLOBAL": os.devnull,
               "GIT_CONFIG_SYSTEM": os.devnull}

        def hook():
            return subprocess.run(["pre-commit", "try-repo", top,
                                   "nelvo-check"], cwd=repo, env=env,
                                  stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=300)

        failing = hook()
        self.assertEqual(failing.returncode, 1, failing.stdout + failing.stderr)
        found = [text for text in failing.stdout.splitlines()
                 if text.startswith(b"needs repair: ")]
        # The staged text file only: not the binary one, not the unstaged.
        self.assertEqual(found, [b"needs repair: " + os.fsencode(repo) +
                                 b"/notes.md"], failing.stdout)
        self.assertIn(b"1 files need repair.", failing.stdout)

        repaired = subprocess.run([tgt.nelvo, "-m=notes.md"], cwd=repo,
                                  env=tgt.environment(),
                                  stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120)
        self.assertEqual(repaired.returncode, 0, repaired.stdout)
        with open(scratch.path("repo/notes.md"), "rb") as f:
            self.assertEqual(f.read(), b"one\r\ntwo\n")
        self.git(repo, "add", "notes.md")
        passing = hook()
        self.assertEqual(passing.returncode, 0, passing.stdout + passing.stderr)
        self.assertNotIn(b"needs repair: ", passing.stdout)


class CheckAccessTimes(unittest.TestCase):
    """The last-access time where a read would move it."""


OTHER_USER = "making files of another user needs root"
NOT_ONES_OWN = {"own.txt": LONE, "own_clean.txt": CLEAN,
                "others.txt": File(LONE, 0o644),
                "others_clean.txt": File(CLEAN, 0o644),
                "closed.txt": File(LONE, 0o000)}
NOT_ONES_OWN_OWNED = ("own.txt", "own_clean.txt", "closed.txt")

add_cases(CheckAccessTimes, [
    # Run as another user: a file of that user's own is read with its
    # last-access time kept; one of another owner that it may read is read
    # as any reader reads it, and judged by its bytes. A file that it may
    # not read fails as it fails nelvo, in the same words.
    check_case("files_not_ones_own", NOT_ONES_OWN, (),
               [DEFAULT_MASKS, folder(),
                any_order(needs_repair("own.txt"), needs_repair("others.txt"),
                          failed(errno.EACCES, "closed.txt")),
                check_summary(2)], 2,
               unprivileged=True, owned_by_user=NOT_ONES_OWN_OWNED,
               keeps_access=("own.txt", "own_clean.txt"), needs_root=OTHER_USER),
    # nelvo, as the same user, fails on the closed file with the same line,
    # and on the files it may read but not write.
    Case("files_not_ones_own_repaired", NOT_ONES_OWN,
         (DEFAULT_MASKS, folder(),
          any_order(replaced("own.txt"), failed(errno.EACCES, "others.txt"),
                    failed(errno.EACCES, "others_clean.txt"),
                    failed(errno.EACCES, "closed.txt")),
          summary(1)),
         unprivileged=True, owned_by_user=NOT_ONES_OWN_OWNED,
         changes={"own.txt": FIXED}, needs_root=OTHER_USER),
])


class CheckReadOnly(unittest.TestCase):
    pass


add_cases(CheckReadOnly, [
    # Run as another user, on files of that user's own: read-only ones are
    # looked at too. nelvo.exe cannot have the right to keep their
    # last-access time there and reads them as any reader would.
    check_case("file_the_user_may_only_read",
               {"ro.txt": File(LONE, 0o444), "ro_clean.txt": File(CLEAN, 0o444)},
               (), [DEFAULT_MASKS, folder(), needs_repair("ro.txt"),
                    check_summary(1)], 1,
               unprivileged=True, owned_by_user=("ro.txt", "ro_clean.txt"),
               needs_root=OTHER_USER),
])


# The calls that change a file or hold it, as strace names them.
CHANGING_CALLS = ("flock", "pwrite64", "ftruncate", "fallocate", "utimensat",
                  "unlinkat", "renameat2", "mkdirat", "fchmod", "fchmodat")
OPEN = re.compile(rb'^openat\((?:AT_FDCWD|\d+)<([^>]*)>, "((?:[^"\\]|\\.)*)", '
                  rb'([A-Z_|]+)[^=]*= (?:\d+<([^>]*)>|-1)')


class CheckSystemCalls(unittest.TestCase):
    """What nelvo-check asks of the system, seen by strace: it opens only
    what nelvo opens, for reading only, and makes no call that writes,
    locks or sets a time."""

    def traced(self, scratch: Scratch, check: bool):
        log = scratch.path(".strace")
        tgt = targets.current()
        program = tgt.check if check else tgt.nelvo
        # A file of its own for each thread (the read-ahead's too): in one
        # file strace splits a call that another thread interrupts into an
        # unfinished and a resumed line, which no pattern of a whole call
        # would see.
        done = subprocess.run(
            ["strace", "-ff", "-y", "-qq", "-o", log,
             "-e", "trace=openat,open,fcntl,write," + ",".join(CHANGING_CALLS),
             program], cwd=scratch.root,
            # LeakSanitizer cannot run under ptrace; every other run of a
            # sanitizer build looks for leaks.
            env={**tgt.environment(), "ASAN_OPTIONS": "detect_leaks=0:" +
                 os.environ.get("ASAN_OPTIONS", "")},
            stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        lines = []
        for name in sorted(os.listdir(scratch.root)):
            if name.startswith(".strace."):
                with open(scratch.path(name), "rb") as f:
                    lines += f.read().splitlines()
                os.unlink(scratch.path(name))
        self.assertEqual(done.stderr, b"")
        root = os.fsencode(scratch.root)
        opened, calls = {}, []
        for text in lines:
            m = OPEN.match(text)
            if m:
                folder, name, flags, result = m.groups()
                path = result or (name if name.startswith(b"/")
                                  else folder + b"/" + name)
                if path == root or path.startswith(root + b"/"):
                    opened[path] = flags
                continue
            calls.append(text)
        return opened, calls

    def test_opens_only_what_nelvo_opens_and_changes_nothing(self):
        targets.require("strace")
        if not shutil.which("strace"):
            self.skipTest("no strace here (scripts/install-deps.sh installs it)")
        tree = dict(TREES[0].tree)
        tree.update(TREES[-1].tree)
        scratch = Scratch(self)
        scratch.build(tree)
        check_opened, check_calls = self.traced(scratch, check=True)
        # nelvo's opens, on a tree of its own built the same.
        copy = Scratch(self)
        copy.build(tree)
        nelvo_opened, _ = self.traced(copy, check=False)
        root, copy_root = os.fsencode(scratch.root), os.fsencode(copy.root)
        nelvo_paths = {p.replace(copy_root, root, 1) for p in nelvo_opened}
        self.assertTrue(check_opened, "strace saw no open of the tree")
        self.assertLessEqual(set(check_opened), nelvo_paths,
                             "nelvo-check opened what nelvo does not")
        for path, flags in check_opened.items():
            self.assertRegex(flags, rb"^O_RDONLY", path)
            self.assertNotRegex(flags, rb"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC", path)
            self.assertIn(b"O_NOATIME", flags, path)
        for call in check_calls:
            text = call
            self.assertFalse(call.startswith(tuple(c.encode() + b"(" for c in
                                                   CHANGING_CALLS)), text)
            self.assertNotRegex(call, rb"^fcntl\([^,]*, F_(SET)?LK|^fcntl\([^,]*, F_OFD_SETLK"
                                rb"|^fcntl\([^,]*, F_SETLEASE", text)
            # The report goes to a pipe; a sanitizer's runtime writes to
            # pipes of its own. Nothing goes to a file of the tree.
            self.assertNotRegex(call, rb"^write\(\d+<" + re.escape(root),
                                "a write to a file of the tree")
        self.unchanged_after(scratch)

    def unchanged_after(self, scratch: Scratch) -> None:
        after = scratch.snapshot()
        for rel in sorted(set(scratch.before) | set(after)):
            self.assertEqual(scratch.before.get(rel), after.get(rel), rel)

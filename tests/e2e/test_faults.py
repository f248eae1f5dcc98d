"""Faults met while a file is rewritten, made real: a file another process
holds, a write that fails on a full disk or past the file-size limit, a file
the user may not write. Each failing file is reported once with the system's
text and its path, left exactly as it was and not counted; the run goes on."""

import errno
import unittest

from fixtures import FIXED, LONE
from harness import ROOT, Case, File, Link, Sparse, add_cases
from report import (DEFAULT_MASKS, Path, any_order, changed_while_read, damaged,
                    failed, folder, line, masks, replaced, skip_attribute,
                    skip_large, summary)
from target import per_target


HELD_TREE = {"held.txt": LONE, "sub/free.txt": LONE}
HELD_REPORT = (DEFAULT_MASKS, folder(), failed(errno.EAGAIN, "held.txt"),
               folder("sub"), replaced("sub/free.txt"), summary(1))


class HeldFile(unittest.TestCase):
    """Another process holds the file as nelvo's own open would."""


add_cases(HeldFile, [
    Case("held_file_reported_and_run_goes_on", HELD_TREE, HELD_REPORT,
         held=("held.txt",), changes={"sub/free.txt": FIXED}),
    Case("held_file_with_t", HELD_TREE, HELD_REPORT, args=("-t",),
         held=("held.txt",), changes={"sub/free.txt": FIXED}, keeps_times=True),
    Case("held_file_listed_twice_reported_twice", HELD_TREE,
         (masks("*.txt", "held.*"), folder(), failed(errno.EAGAIN, "held.txt"),
          failed(errno.EAGAIN, "held.txt"), folder("sub"),
          replaced("sub/free.txt"), summary(1)),
         args=("-m=*.txt;held.*",), held=("held.txt",),
         changes={"sub/free.txt": FIXED}),
])


class FailedWrite(unittest.TestCase):
    """The file cannot take its new length: it keeps its old bytes."""


add_cases(FailedWrite, [
    # One page of bytes whose repair needs a second page, and a repair that
    # fits in the page its file already holds.
    Case("full_disk", {"ok.txt": LONE},
         (DEFAULT_MASKS, folder(), replaced("ok.txt"), folder("full"),
          any_order(failed(errno.ENOSPC, "full/big.txt"),
                    replaced("full/fits.txt")),
          summary(2)),
         full_disk=("full", {"big.txt": b"abc\r" * 1024,
                             "fits.txt": b"abc\r" * 100}),
         changes={"ok.txt": FIXED, "full/fits.txt": b"abc\r\n" * 100},
         needs=("mounted_folder",),
         needs_root="mounting a small tmpfs needs root; "
                    "test_file_size_limit covers a failed write"),
    # The limit lies between the file's length and its repaired length;
    # the smaller file stays under it. A write past the limit must fail and
    # be reported, not end the run with SIGXFSZ. ext4 marks the file
    # modified before it checks the limit; without -t nothing puts its
    # last-write time back.
    Case("file_size_limit", {"big.txt": b"abc\r" * 100, "sub/small.txt": LONE},
         (DEFAULT_MASKS, folder(), failed(errno.EFBIG, "big.txt"),
          folder("sub"), replaced("sub/small.txt"), summary(1)),
         file_size_limit=450, changes={"sub/small.txt": FIXED},
         marked_modified=("big.txt",)),
    # With -t the failed file keeps its times as well as its bytes.
    Case("file_size_limit_with_t", {"big.txt": b"abc\r" * 100},
         (DEFAULT_MASKS, folder(), failed(errno.EFBIG, "big.txt"), summary(0)),
         args=("-t",), file_size_limit=401),
])


class WriteFailsHalfWay(unittest.TestCase):
    """The disk gives out after part of the repaired bytes are on it: the
    file gets its own bytes back and its old length."""


def write_fails_half_way(lone_crs, fail_after, args):
    keeps_times = bool(args)
    return Case(f"put_back{'_with_t' if args else ''}_{lone_crs * 4}_bytes",
                {"big.txt": b"abc\r" * lone_crs, "sub/small.txt": LONE},
                (DEFAULT_MASKS, folder(), failed(errno.ENOSPC, "big.txt"),
                 folder("sub"), replaced("sub/small.txt"), summary(1)),
                args=args,
                faults=lambda tgt, path: tgt.failing_write_environment(fail_after),
                changes={"sub/small.txt": FIXED}, keeps_times=keeps_times,
                marked_modified=() if keeps_times else ("big.txt",))


# (lone CRs, bytes written before the failure): 16000 bytes that repair to
# 20000, past the blocks the file holds, and 2000 that repair to 2500,
# within its one block; each failure comes over the file's first bytes,
# before its new tail.
add_cases(WriteFailsHalfWay, [
    write_fails_half_way(lone_crs, fail_after, args)
    for args in ((), ("-t",)) for lone_crs, fail_after in ((4000, 7000), (500, 1000))])


class PutBackFails(unittest.TestCase):
    """The disk gives out half-way through the repaired bytes and stays
    full, so the original bytes cannot go back either: the file is still cut
    to its original length, and the report says it was left damaged."""


ORIGINAL = b"abc\r" * 4000            # 16000 bytes
REPAIRED = b"abc\r\n" * 4000         # 20000 bytes


def put_back_fails(fail_after, left, args):
    # Every write after the failure fails, the small file's too; its first
    # write stores nothing, so it is whole.
    return Case(f"cut_back_and_reported_damaged_after_{fail_after}"
                f"{'_with_t' if args else ''}",
                {"big.txt": ORIGINAL, "sub/small.txt": LONE},
                (DEFAULT_MASKS, folder(), damaged(errno.ENOSPC, "big.txt"),
                 folder("sub"), failed(errno.ENOSPC, "sub/small.txt"), summary(0)),
                args=args,
                faults=lambda tgt, path: tgt.failing_write_environment(
                    fail_after, put_back_fails=True),
                changes={"big.txt": left}, keeps_times=bool(args),
                marked_modified=() if args else ("sub/small.txt",))


# A failure past the original length, with the file longer than it was,
# and one over its first bytes, with only a reserved tail past it.
add_cases(PutBackFails, [
    put_back_fails(fail_after, left, args)
    for fail_after, left in ((18000, REPAIRED[:16000]),
                             (7000, REPAIRED[:7000] + ORIGINAL[7000:]))
    for args in ((), ("-t",))])


class ReadOnlyFile(unittest.TestCase):
    pass


add_cases(ReadOnlyFile, [
    # A folder the user may not list is entered, and yields nothing.
    Case("read_only_file_refused",
         {"ro.txt": File(LONE, 0o444), "sub/rw.txt": File(LONE, 0o666),
          "closed/x.txt": File(LONE, 0o666)},
         (DEFAULT_MASKS, folder(), failed(errno.EACCES, "ro.txt"),
          any_order([folder("sub"), replaced("sub/rw.txt")], folder("closed")),
          summary(1)),
         unprivileged=True, shown_reachable=True, closed=("closed",),
         changes={"sub/rw.txt": FIXED}),
    # Root may write any file: the read-only one is repaired and keeps its
    # mode.
    Case("read_only_file_as_root", {"ro.txt": File(LONE, 0o444)},
         (DEFAULT_MASKS, folder(), replaced("ro.txt"), summary(1)),
         changes={"ro.txt": FIXED}, needs_root="not running as root"),
])


class AppendJustBeforeTheLock(unittest.TestCase):
    """A writer that locks the file appends to it after nelvo has opened it
    and before nelvo's own lock: the rewrite keeps what was appended."""


add_cases(AppendJustBeforeTheLock, [
    Case("append_kept", {"log.txt": LONE},
         (DEFAULT_MASKS, folder(), replaced("log.txt"), summary(1)),
         faults=lambda tgt, path: tgt.appending_writer_environment(b"three\rfour"),
         changes={"log.txt": b"one\r\ntwo\r\nthree\r\nfour"}),
])


class FolderSwappedBetweenListings(unittest.TestCase):
    """The folder is moved aside and a link to a folder outside the tree put
    in its place after its first listing has named its files and before its
    second: the files named are repaired where they are now, and nothing
    outside the tree is touched."""


SWAPPED_NAMES = ("a.txt", "b.txt", "c.txt")

add_cases(FolderSwappedBetweenListings, [
    # A folder changed a moment ago is read afresh for every listing.
    Case("files_repaired_in_the_folder_listed",
         {**{f"tree/sub/{n}": LONE for n in SWAPPED_NAMES},
          **{f"outside/{n}": LONE for n in SWAPPED_NAMES}},
         (masks("*.txt", "*.htm"), folder("tree"), folder("tree/sub"),
          any_order(*[replaced(f"tree/sub/{n}") for n in SWAPPED_NAMES]),
          summary(len(SWAPPED_NAMES))),
         args=("-m=*.txt;*.htm",), cwd="tree", freshly_changed=("tree/sub",),
         faults=lambda tgt, path: tgt.swapping_folder_environment(
             path("tree/sub"), path("outside")),
         moved={"tree/sub": "tree/sub.moved"},
         appeared={"tree/sub": Link(ROOT + "/outside")},
         changes={f"tree/sub.moved/{n}": FIXED for n in SWAPPED_NAMES}),
])


class SwappedAtTheOpen(unittest.TestCase):
    """The file's folder is moved aside and a link to a folder outside the
    tree, with a file of the same name, put in its place at the very moment
    nelvo opens the file: nothing outside the tree is read or written. nelvo
    on Linux opens the file through the folder it listed, so repairs it
    there; nelvo.exe finds that what it opened is not the entry listed and
    reports it, and then that the folder is not where its listing put it
    when it comes to list its subfolders, and reports that too: a folder the
    place check refuses is never passed over in silence."""


add_cases(SwappedAtTheOpen, [
    Case("nothing_outside_the_tree_is_rewritten",
         {"tree/sub/a.txt": LONE, "outside/a.txt": LONE},
         (DEFAULT_MASKS, folder("tree"), folder("tree/sub"),
          per_target(posix=[replaced("tree/sub/a.txt"), summary(1)],
                     wine=[failed(errno.EACCES, "tree/sub/a.txt"),
                           failed(errno.EACCES, "tree/sub"), summary(0)])),
         cwd="tree",
         faults=lambda tgt, path: tgt.swapping_at_open_environment(
             path("tree/sub/a.txt"), path("outside")),
         moved={"tree/sub": "tree/sub.moved"},
         appeared={"tree/sub": Link(ROOT + "/outside")},
         changes=per_target(posix={"tree/sub.moved/a.txt": FIXED}, wine={})),
    # The link leads to a file outside the tree; the open refuses it.
    Case("file_swapped_for_a_link_is_not_followed",
         {"tree/a.txt": LONE, "outside/o.txt": LONE},
         (DEFAULT_MASKS, folder("tree"),
          per_target(posix=[failed(errno.ELOOP, "tree/a.txt")],
                     wine=[failed(errno.EACCES, "tree/a.txt")]),
          summary(0)),
         cwd="tree",
         faults=lambda tgt, path: tgt.swapping_at_open_environment(
             path("tree/a.txt"), path("outside/o.txt"), whole_file=True),
         moved={"tree/a.txt": "tree/a.txt.moved"},
         appeared={"tree/a.txt": Link(ROOT + "/outside/o.txt")}),
    # With threads doing the files, nelvo-check looks a file up by opening it
    # for its look: the link put in its place is refused by that open, seen
    # for what it is, and skipped as its listing would skip a link. The
    # file beside it is looked at as ever.
    Case("check_skips_a_file_swapped_for_a_link_at_its_look_up",
         {"tree/a.txt": LONE, "tree/b.txt": LONE, "outside/o.txt": LONE},
         (DEFAULT_MASKS, folder("tree"), skip_attribute("a.txt"),
          line("needs repair: ", Path("tree/b.txt")),
          line("1 files need repair.")),
         program="check", status=1, cwd="tree", needs=("look_up_by_open",),
         needs_threads="one processor: nelvo-check looks each file up on the "
                       "walk's own thread, as it lists it",
         faults=lambda tgt, path: tgt.swapping_at_open_environment(
             path("tree/a.txt"), path("outside/o.txt"), whole_file=True,
             keep_processors=True),
         moved={"tree/a.txt": "tree/a.txt.moved"},
         appeared={"tree/a.txt": Link(ROOT + "/outside/o.txt")}),
])


class GrownSinceTheListing(unittest.TestCase):
    """A file listed under 4 GiB has reached it by the time it is opened (a
    first hand-over of it can lengthen it): it gets the line its listing
    would have given it now, and is left as it is."""


add_cases(GrownSinceTheListing, [
    Case("skipped_as_too_large", {"grows.txt": LONE, "sub/b.txt": LONE},
         (DEFAULT_MASKS, folder(), skip_large("grows.txt"), folder("sub"),
          replaced("sub/b.txt"), summary(1)),
         faults=lambda tgt, path: tgt.growing_at_open_environment(
             path("grows.txt")),
         left_by_others={"grows.txt": Sparse(4 << 30, LONE)},
         marked_modified=("grows.txt",), changes={"sub/b.txt": FIXED}),
])


class ChangedAroundTheOpen(unittest.TestCase):
    """A file that another program lengthens or shortens after the listing
    named it: before nelvo opens it, the file is repaired whole, as it is
    now; once nelvo has opened it and taken its length, just before the
    read (a writer that takes no lock), what was read is not the whole file,
    and the file is left as the writer made it and reported as changed
    while being read, by nelvo-check too."""


CHANGED_TREE = {"log.txt": LONE, "sub/b.txt": LONE}


def changed_before_the_open(name, text, now):
    return Case(name, CHANGED_TREE,
                (DEFAULT_MASKS, folder(), replaced("log.txt"), folder("sub"),
                 replaced("sub/b.txt"), summary(2)),
                faults=lambda tgt, path: tgt.changing_at_open_environment(
                    path("log.txt"), text),
                changes={"log.txt": now, "sub/b.txt": FIXED})


def appended_before_the_read(tgt, path):
    return tgt.appending_at_read_environment(path("log.txt"), b"three\rfour")


add_cases(ChangedAroundTheOpen, [
    changed_before_the_open("lengthened_before_the_open_is_repaired_whole",
                            b"three\rfour", b"one\r\ntwo\r\nthree\r\nfour"),
    changed_before_the_open("shortened_before_the_open_is_repaired_whole",
                            b"", b"one\r\n"),
    Case("appended_before_the_read_is_left_as_written", CHANGED_TREE,
         (DEFAULT_MASKS, folder(), changed_while_read("log.txt"), folder("sub"),
          replaced("sub/b.txt"), summary(1)),
         faults=appended_before_the_read,
         left_by_others={"log.txt": LONE + b"three\rfour"},
         changes={"sub/b.txt": FIXED}, marked_modified=("log.txt",)),
    Case("check_reports_it_the_same_way", CHANGED_TREE,
         (DEFAULT_MASKS, folder(), changed_while_read("log.txt"), folder("sub"),
          line("needs repair: ", Path("sub/b.txt")), line("1 files need repair.")),
         program="check", faults=appended_before_the_read,
         left_by_others={"log.txt": LONE + b"three\rfour"},
         marked_modified=("log.txt",), status=2),
])

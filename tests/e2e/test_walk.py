"""The folder walk: which files it chooses, in what order it goes,
what it skips and what it never follows."""

import errno
import os
import unittest

import target as targets
from fixtures import FIXED_INSIDE, LONE_INSIDE
from harness import (Case, Device, Fifo, Folder, Link, Scratch, Socket, Sparse,
                     add_cases)
from report import (DEFAULT_MASKS, any_order, failed, folder, masks,
                    replaced, skip_attribute, skip_large, summary)
from target import per_target

# Names of 200 characters: three folders deep the paths pass 600.
LONG_A = "a" * 200
LONG_B = "b" * 200
LONG_FILE = "f" * 196 + ".txt"

# Eighteen folders of 250 characters: paths past PATH_MAX (4096 on Linux).
PAST_PATH_MAX = ["d" * 250] * 18



def walk(name, tree, expect, changes=None, args=(), cwd="", needs=()):
    return Case(name, tree, tuple(expect), args=tuple(args),
                changes=changes or {}, cwd=cwd, needs=tuple(needs))


CASES = [
    walk("empty_folder", {}, [DEFAULT_MASKS, folder(), summary(0)]),
    walk("no_matching_file",
         {"a.c": LONE_INSIDE, "b.doc": LONE_INSIDE, "notes.txt.bak": LONE_INSIDE,
          "sub/c.md": LONE_INSIDE, "sub/deeper/d.text": LONE_INSIDE,
          "other/e": LONE_INSIDE},
         [DEFAULT_MASKS, folder(),
          any_order([folder("sub"), folder("sub/deeper")], [folder("other")]),
          summary(0)]),
    # Pre-order: a folder's line, its files, then its subfolders.
    walk("nested_folders_in_order",
         {"r.txt": LONE_INSIDE, "a/x.txt": LONE_INSIDE, "a/b/y.txt": LONE_INSIDE,
          "a/b/c/z.txt": LONE_INSIDE},
         [DEFAULT_MASKS, folder(), replaced("r.txt"),
          folder("a"), replaced("a/x.txt"),
          folder("a/b"), replaced("a/b/y.txt"),
          folder("a/b/c"), replaced("a/b/c/z.txt"), summary(4)],
         {"r.txt": FIXED_INSIDE, "a/x.txt": FIXED_INSIDE, "a/b/y.txt": FIXED_INSIDE,
          "a/b/c/z.txt": FIXED_INSIDE}),
    # Each subfolder is walked whole before the next one starts.
    walk("sibling_folders_walked_whole",
         {"a/x.txt": LONE_INSIDE, "a/deep/y.txt": LONE_INSIDE, "b/z.txt": LONE_INSIDE},
         [DEFAULT_MASKS, folder(),
          any_order([folder("a"), replaced("a/x.txt"),
                     folder("a/deep"), replaced("a/deep/y.txt")],
                    [folder("b"), replaced("b/z.txt")]),
          summary(3)],
         {"a/x.txt": FIXED_INSIDE, "a/deep/y.txt": FIXED_INSIDE, "b/z.txt": FIXED_INSIDE}),
    # More entries than a NameList holds before it first grows.
    walk("many_files_and_folders",
         {**{f"f{i:02}.txt": LONE_INSIDE for i in range(25)},
          **{f"d{i:02}/g.txt": LONE_INSIDE for i in range(12)}},
         [DEFAULT_MASKS, folder(),
          any_order(*[replaced(f"f{i:02}.txt") for i in range(25)]),
          any_order(*[[folder(f"d{i:02}"), replaced(f"d{i:02}/g.txt")]
                      for i in range(12)]),
          summary(37)],
         {**{f"f{i:02}.txt": FIXED_INSIDE for i in range(25)},
          **{f"d{i:02}/g.txt": FIXED_INSIDE for i in range(12)}}),
    walk("default_masks_each_kind",
         {"a.txt": LONE_INSIDE, "h/b.htm": LONE_INSIDE, "l/c.html": LONE_INSIDE},
         [DEFAULT_MASKS, folder(), replaced("a.txt"),
          any_order([folder("h"), replaced("h/b.htm")],
                    [folder("l"), replaced("l/c.html")]),
          summary(3)],
         {"a.txt": FIXED_INSIDE, "h/b.htm": FIXED_INSIDE, "l/c.html": FIXED_INSIDE}),
    # Masks match names in any letter case.
    walk("masks_ignore_letter_case",
         {"UP.TXT": LONE_INSIDE, "m/Mixed.HtMl": LONE_INSIDE},
         [DEFAULT_MASKS, folder(), replaced("UP.TXT"),
          folder("m"), replaced("m/Mixed.HtMl"), summary(2)],
         {"UP.TXT": FIXED_INSIDE, "m/Mixed.HtMl": FIXED_INSIDE}),
    walk("question_mark_is_one_character",
         {"a.txt": LONE_INSIDE, "ab.txt": LONE_INSIDE, ".txt": LONE_INSIDE},
         [masks("?.txt"), folder(), replaced("a.txt"), summary(1)],
         {"a.txt": FIXED_INSIDE}, args=["-m=?.txt"]),
    # "*.*" matches every name, those without a dot too; "." and ".." are
    # folders and are passed over.
    walk("star_dot_star_matches_dotless_names",
         {"README": LONE_INSIDE, "sub/Makefile": LONE_INSIDE},
         [masks("*.*"), folder(), replaced("README"),
          folder("sub"), replaced("sub/Makefile"), summary(2)],
         {"README": FIXED_INSIDE, "sub/Makefile": FIXED_INSIDE}, args=["-m=*.*"]),
    walk("mask_with_leading_space",
         {" b.htm": LONE_INSIDE, "c.htm": LONE_INSIDE},
         [masks("*.txt", " *.htm"), folder(), replaced(" b.htm"), summary(1)],
         {" b.htm": FIXED_INSIDE}, args=["-m=*.txt; *.htm"]),
    # Skip lines come in the listing, before any rewrite of the folder.
    walk("hidden_file_is_rewritten",
         {".hidden.txt": LONE_INSIDE},
         [DEFAULT_MASKS, folder(), replaced(".hidden.txt"), summary(1)],
         {".hidden.txt": FIXED_INSIDE}),
    walk("dot_folder_is_walked",
         {".git/x.txt": LONE_INSIDE, ".git/.y/z.htm": LONE_INSIDE},
         [DEFAULT_MASKS, folder(), folder(".git"), replaced(".git/x.txt"),
          folder(".git/.y"), replaced(".git/.y/z.htm"), summary(2)],
         {".git/x.txt": FIXED_INSIDE, ".git/.y/z.htm": FIXED_INSIDE}),
    # A folder whose name matches a mask is no file to rewrite; it is walked.
    walk("folder_named_like_a_mask",
         {"x.txt/inner.txt": LONE_INSIDE},
         [DEFAULT_MASKS, folder(), folder("x.txt"), replaced("x.txt/inner.txt"),
          summary(1)],
         {"x.txt/inner.txt": FIXED_INSIDE}),
    walk("empty_subfolder",
         {"empty": Folder(), "a.txt": LONE_INSIDE},
         [DEFAULT_MASKS, folder(), replaced("a.txt"), folder("empty"), summary(1)],
         {"a.txt": FIXED_INSIDE}),
    # Exactly 4 GiB, sparse: too large, never opened.
    walk("four_gib_file_skipped",
         {"big.txt": Sparse(1 << 32), "small/a.txt": LONE_INSIDE},
         [DEFAULT_MASKS, folder(), skip_large("big.txt"),
          folder("small"), replaced("small/a.txt"), summary(1)],
         {"small/a.txt": FIXED_INSIDE}),
    walk("larger_sparse_file_skipped",
         {"big.htm": Sparse((1 << 32) + 13)},
         [DEFAULT_MASKS, folder(), skip_large("big.htm"), summary(0)]),
    # A FIFO that matches a mask: skipped by its attribute, never opened, so
    # the run cannot block on it.
    walk("fifo_skipped",
         {"pipe.txt": Fifo(), "a.txt": LONE_INSIDE},
         [DEFAULT_MASKS, folder(),
          per_target(posix=[skip_attribute("pipe.txt"), replaced("a.txt")],
                     # Wine lists a FIFO as a file; GetFileType refuses it
                     # once open, before it is read.
                     wine=[any_order(failed(errno.EOPNOTSUPP, "pipe.txt"),
                                     replaced("a.txt"))]),
          summary(1)],
         {"a.txt": FIXED_INSIDE}),
    walk("socket_skipped",
         {"sock.htm": Socket()},
         [DEFAULT_MASKS, folder(), skip_attribute("sock.htm"), summary(0)],
         needs=["unix_sockets"]),
    # A device is never opened: opening one can have effects of its own.
    walk("device_skipped",
         {"null.txt": Device()},
         [DEFAULT_MASKS, folder(), skip_attribute("null.txt"), summary(0)],
         needs=["devices"]),
    # Links are never followed.
    walk("link_to_file_skipped",
         {"l.txt": Link("target.dat"), "target.dat": LONE_INSIDE},
         [DEFAULT_MASKS, folder(), skip_attribute("l.txt"), summary(0)],
         needs=["file_links"]),
    walk("link_beside_its_matching_target",
         {"l.txt": Link("real.txt"), "real.txt": LONE_INSIDE},
         [DEFAULT_MASKS, folder(), skip_attribute("l.txt"), replaced("real.txt"),
          summary(1)],
         {"real.txt": FIXED_INSIDE}, needs=["file_links"]),
    walk("dangling_link_skipped",
         {"gone.txt": Link("nowhere.txt")},
         [DEFAULT_MASKS, folder(), skip_attribute("gone.txt"), summary(0)],
         needs=["file_links"]),
    walk("link_loop_skipped",
         {"self.txt": Link("self.txt"), "loop/a.txt": Link("b.txt"),
          "loop/b.txt": Link("a.txt")},
         [DEFAULT_MASKS, folder(), skip_attribute("self.txt"), folder("loop"),
          any_order(skip_attribute("a.txt"), skip_attribute("b.txt")),
          summary(0)],
         needs=["file_links"]),
    # Folder links, a loop among them, are not walked into.
    walk("folder_link_loop_not_walked",
         {"up": Link(".."), "here": Link("."), "sub/back": Link(".."),
          "sub/a.txt": LONE_INSIDE},
         [DEFAULT_MASKS, folder(), folder("sub"), replaced("sub/a.txt"),
          summary(1)],
         {"sub/a.txt": FIXED_INSIDE}),
    walk("linked_folder_not_walked",
         {"outside/o.txt": LONE_INSIDE, "tree/t.txt": LONE_INSIDE,
          "tree/linked": Link("../outside"), "tree/sub/abs": Link("/")},
         [DEFAULT_MASKS, folder("tree"), replaced("tree/t.txt"),
          folder("tree/sub"), summary(1)],
         {"tree/t.txt": FIXED_INSIDE}, cwd="tree"),
    walk("linked_folder_named_like_a_mask",
         {"outside/o.txt": LONE_INSIDE, "tree/d.txt": Link("../outside")},
         [DEFAULT_MASKS, folder("tree"),
          # Windows lists a linked folder as a folder and a reparse point.
          per_target(posix=[skip_attribute("d.txt")], wine=[]), summary(0)],
         cwd="tree"),
    # Long paths are built and printed whole.
    walk("paths_past_260_characters",
         {f"{LONG_A}/{LONG_B}/{LONG_FILE}": LONE_INSIDE},
         [DEFAULT_MASKS, folder(), folder(LONG_A), folder(f"{LONG_A}/{LONG_B}"),
          replaced(f"{LONG_A}/{LONG_B}/{LONG_FILE}"), summary(1)],
         {f"{LONG_A}/{LONG_B}/{LONG_FILE}": FIXED_INSIDE}),
    walk("paths_past_path_max",
         {"/".join(PAST_PATH_MAX[:9] + ["half.htm"]): LONE_INSIDE,
          "/".join(PAST_PATH_MAX + ["deep.txt"]): LONE_INSIDE},
         [DEFAULT_MASKS, folder(),
          *[folder("/".join(PAST_PATH_MAX[:n])) for n in range(1, 9)],
          folder("/".join(PAST_PATH_MAX[:9])),
          replaced("/".join(PAST_PATH_MAX[:9] + ["half.htm"])),
          *[folder("/".join(PAST_PATH_MAX[:n])) for n in range(10, 19)],
          replaced("/".join(PAST_PATH_MAX + ["deep.txt"])), summary(2)],
         {"/".join(PAST_PATH_MAX[:9] + ["half.htm"]): FIXED_INSIDE,
          "/".join(PAST_PATH_MAX + ["deep.txt"]): FIXED_INSIDE},
         needs=["paths_past_path_max"]),
    # Each name as the listing gives it, a dot or a space at its end kept:
    # "dir." is not "dir", and "..." is a folder like any other.
    walk("names_ending_in_a_dot_or_a_space",
         {"memo.txt.": LONE_INSIDE, "y.txt ": LONE_INSIDE, "dir/d.txt": LONE_INSIDE,
          "dir/deep/x.txt": LONE_INSIDE, "dir./e.txt": LONE_INSIDE,
          "dir./deep2/f.txt": LONE_INSIDE,
          "notes./n.txt": LONE_INSIDE, ".../z.txt": LONE_INSIDE, "a../v.txt": LONE_INSIDE,
          "b. ./w.txt ": LONE_INSIDE},
         [masks("*"), folder(),
          any_order(replaced("memo.txt."), replaced("y.txt ")),
          any_order([folder("dir"), replaced("dir/d.txt"), folder("dir/deep"),
                     replaced("dir/deep/x.txt")],
                    [folder("dir."), replaced("dir./e.txt"),
                     folder("dir./deep2"), replaced("dir./deep2/f.txt")],
                    [folder("notes."), replaced("notes./n.txt")],
                    [folder("..."), replaced(".../z.txt")],
                    [folder("a.."), replaced("a../v.txt")],
                    [folder("b. ."), replaced("b. ./w.txt ")]),
          summary(10)],
         {"memo.txt.": FIXED_INSIDE, "y.txt ": FIXED_INSIDE, "dir/d.txt": FIXED_INSIDE,
          "dir/deep/x.txt": FIXED_INSIDE, "dir./e.txt": FIXED_INSIDE,
          "dir./deep2/f.txt": FIXED_INSIDE, "notes./n.txt": FIXED_INSIDE,
          ".../z.txt": FIXED_INSIDE, "a../v.txt": FIXED_INSIDE, "b. ./w.txt ": FIXED_INSIDE},
         args=["-m=*"]),
    walk("backslash_is_a_name_character",
         {"a\\b.txt": LONE_INSIDE, "c\\d/e.txt": LONE_INSIDE},
         [DEFAULT_MASKS, folder(), replaced("a\\b.txt"),
          folder("c\\d"), replaced("c\\d/e.txt"), summary(2)],
         {"a\\b.txt": FIXED_INSIDE, "c\\d/e.txt": FIXED_INSIDE},
         needs=["backslash_in_names"]),
    walk("eight_bit_names_pass_through",
         {"caf\u00e9.txt": LONE_INSIDE, "\u00fcber/x.htm": LONE_INSIDE},
         [DEFAULT_MASKS, folder(), replaced("caf\u00e9.txt"),
          folder("\u00fcber"), replaced("\u00fcber/x.htm"), summary(2)],
         {"caf\u00e9.txt": FIXED_INSIDE, "\u00fcber/x.htm": FIXED_INSIDE}),
    # A mask holding a path separator names no entry of the folder listed:
    # joined to it, it would list a subfolder or the parent and hand their
    # names over as this folder's. It still stands in the mask line.
    walk("mask_with_a_subfolder",
         {"a.log": LONE_INSIDE, "sub/a.log": LONE_INSIDE, "sub/b.log": LONE_INSIDE},
         [masks("sub/*.log"), folder(), folder("sub"), summary(0)],
         args=["-m=sub/*.log"]),
    walk("mask_with_the_parent",
         {"x.log": LONE_INSIDE, "top/y.log": LONE_INSIDE},
         [masks("../*.log", "*.log"), folder("top"), replaced("top/y.log"),
          summary(1)],
         {"top/y.log": FIXED_INSIDE}, args=["-m=../*.log;*.log"], cwd="top"),
    walk("mask_with_a_backslash",
         {"a.log": LONE_INSIDE, "sub/a.log": LONE_INSIDE, "sub/b.log": LONE_INSIDE},
         [masks("sub\\*.log"), folder(), folder("sub"), summary(0)],
         args=["-m=sub\\*.log"], needs=["backslash_separator"]),
    # Names that no legacy Windows code page holds together: on Windows the
    # manifest's UTF-8 code page lets the ANSI calls name them.
    walk("names_outside_legacy_code_pages",
         {"\u0436\u0443\u0440\u043d\u0430\u043b.txt": LONE_INSIDE,
          "\u65e5\u672c/\u03b1\u03b2.htm": LONE_INSIDE},
         [DEFAULT_MASKS, folder(),
          replaced("\u0436\u0443\u0440\u043d\u0430\u043b.txt"),
          folder("\u65e5\u672c"), replaced("\u65e5\u672c/\u03b1\u03b2.htm"),
          summary(2)],
         {"\u0436\u0443\u0440\u043d\u0430\u043b.txt": FIXED_INSIDE,
          "\u65e5\u672c/\u03b1\u03b2.htm": FIXED_INSIDE}),
]


class WalkCases(unittest.TestCase):
    pass


class DeepPaths(unittest.TestCase):
    """Folders far past 260 characters, as deep as the target reaches."""

    def test_a_folder_past_the_longest_path_is_reported(self):
        # The folder that is a long name too far is reported with the
        # system's text, not passed over; the one above it is repaired.
        targets.require("longest_path")
        longest = targets.current().longest_path
        scratch = Scratch(self)
        names, length = [], len(os.fsencode(scratch.root))
        while length + 101 <= longest - 250:
            names.append(f"{len(names):02d}" + "n" * 98)
            length += 101
        names.append("last" + "n" * (longest - 150 - length - 1 - 4))
        reached = "/".join(names)
        beyond = reached + "/" + "b" * 250
        scratch.build({reached + "/f.txt": LONE_INSIDE, beyond + "/g.txt": LONE_INSIDE})
        expect = [DEFAULT_MASKS, folder()]
        expect += [folder("/".join(names[:n])) for n in range(1, len(names) + 1)]
        expect += [replaced(reached + "/f.txt"), folder(beyond),
                   failed(errno.ENAMETOOLONG, beyond), summary(1)]
        scratch.check(scratch.run(), expect, changes={reached + "/f.txt": FIXED_INSIDE})


add_cases(WalkCases, CASES)


def every_depth() -> Case:
    # Twenty-four names of 120 characters: paths of about 2,900.
    names = [f"{i:02d}" + "n" * 118 for i in range(24)]
    tree, expect, changes = {}, [DEFAULT_MASKS, folder()], {}
    for depth in range(1, len(names) + 1):
        rel = "/".join(names[:depth])
        expect.append(folder(rel))
        if depth % 6 == 0:
            tree[rel + "/f.txt"] = LONE_INSIDE
            changes[rel + "/f.txt"] = FIXED_INSIDE
            expect.append(replaced(rel + "/f.txt"))
    tree["/".join(names) + "/s"] = Folder()
    expect += [folder("/".join(names) + "/s"), summary(len(changes))]
    return Case("files_repaired_at_every_depth", tree, tuple(expect), changes=changes)


add_cases(DeepPaths, [every_depth()])

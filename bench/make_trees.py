#!/usr/bin/env python3
"""Writes the benchmark's trees, the same bytes on every machine.

    make_trees.py DIR [--files N] [--large-mib M] [--seed S] [--only-cr]
        [--only-cr-mib C] [--scale]

DIR gets six trees:
  small-dirty/  thousands of small files in nested folders, matching and
                non-matching names, every style of line end
  small-clean/  the same tree with every lone CR turned into CR LF
  folders-dirty/  twice as many small files, spread evenly over 400 folders
                two deep, 50 files a folder of which 35 match
  folders-clean/  the same tree with every lone CR turned into CR LF
  large-cr/     one file of M MiB whose lines all end in a lone CR
  large-crlf/   one file of M MiB whose lines all end in CR LF
and a stamp naming the parameters, so that a second call with the same ones
does nothing. With --only-cr it also writes, with a stamp of its own:
  only-cr/      one file of C MiB (default 1,024) of nothing but CRs
With --scale it also writes, each with a stamp of its own:
  huge-folder/  one folder of N entries (default 1,000,000), 70 % with names
                the masks take, one in a hundred of those with a lone CR
  deep-tree/    D folders one in another (default 5,000), each name B bytes
                (default 200), each folder with a text file, dirty on every
                other level, and on every tenth a file the masks leave alone
"""

import argparse
import math
import os
import random
import re
import shutil
import subprocess
import sys

# Bumped whenever the bytes written for the same parameters change.
FORMAT = 2

LONE_CR = re.compile(rb"\r(?!\n)")

WORDS = (
    b"the of and to in is was for on that with as by at from his her they "
    b"river stone paper letter window harbour minutes report summer winter "
    b"garden engine station market council member chapter margin column "
    b"Monday April 1987 2003 no. 42 ltd. & co. (draft) -- \"quoted\" it's"
).split()

# Names the default masks (*.txt;*.htm;*.html) take, in any letter case, and
# names they leave alone, some of them close misses.
MATCHING = [(".txt", 40), (".htm", 15), (".html", 12), (".TXT", 3),
            (".Htm", 2), (".HTML", 1)]
NOT_MATCHING = [(".c", 5), (".md", 5), (".csv", 4), (".txt.bak", 3),
                (".xml", 3), ("", 3), (".text", 2), (".htmlx", 2)]

# How each file's lines end; "cr-last" is CR LF throughout but for one lone
# CR as the file's last byte.
STYLES = [("crlf", 30), ("lf", 25), ("cr", 15), ("mixed", 20),
          ("cr-last", 10)]


def weighted(rng, table):
    values, weights = zip(*table)
    return rng.choices(values, weights)[0]


def text_line(rng):
    count = max(1, int(rng.lognormvariate(math.log(8), 0.6)))
    return b" ".join(rng.choice(WORDS) for _ in range(count))


def small_file(rng, size):
    style = weighted(rng, STYLES)
    ends = {"crlf": [b"\r\n"], "lf": [b"\n"], "cr": [b"\r"],
            "mixed": [b"\r\n", b"\n", b"\r"], "cr-last": [b"\r\n"]}[style]
    parts = []
    length = 0
    while length < size:
        line = text_line(rng) + rng.choice(ends)
        parts.append(line)
        length += len(line)
    data = b"".join(parts)
    if style == "cr-last" and data:
        data = data[:-2] + b"\r"
    return data


def write_pair(dirty_root, clean_root, path, data):
    """data at path in the dirty tree, and repaired at the same path in the
    clean one."""
    with open(os.path.join(dirty_root, path), "wb") as f:
        f.write(data)
    with open(os.path.join(clean_root, path), "wb") as f:
        f.write(LONE_CR.sub(b"\r\n", data))


def make_folders(rng, count):
    folders = [""]
    depth = {"": 0}
    for i in range(count):
        parent = rng.choice([f for f in folders if depth[f] < 6])
        kind = rng.random()
        if kind < 0.03:
            name = ".hidden%03d" % i
        elif kind < 0.05:
            name = "folder%03d.txt" % i  # a folder with a matching name
        else:
            name = "%s%03d" % (rng.choice(WORDS[9:30]).decode(), i)
        path = os.path.join(parent, name) if parent else name
        folders.append(path)
        depth[path] = depth[parent] + 1
    return folders


def small_trees(rng, files, dirty_root, clean_root):
    folders = make_folders(rng, max(1, files // 20))
    for folder in folders:
        os.makedirs(os.path.join(dirty_root, folder))
        os.makedirs(os.path.join(clean_root, folder))
    for i in range(files):
        folder = rng.choice(folders)
        if rng.random() < 0.7:
            extension = weighted(rng, MATCHING)
        else:
            extension = weighted(rng, NOT_MATCHING)
        stem = rng.choice(WORDS[9:30]).decode()
        if rng.random() < 0.02:
            stem = "." + stem
        name = "%s_%05d%s" % (stem, i, extension)
        if rng.random() < 0.01:
            size = 0
        else:
            size = min(256 * 1024, int(rng.lognormvariate(math.log(2500), 0.9)))
        data = small_file(rng, size)
        write_pair(dirty_root, clean_root, os.path.join(folder, name), data)


def folder_trees(rng, files, dirty_root, clean_root):
    """The shape of an archive: files evenly spread over 400 folders, 20 at
    the top and 19 in each of them, every folder holding files / 400 of
    them, 70 % with matching names."""
    folders = []
    for top in range(20):
        name = "%s%02d" % (rng.choice(WORDS[9:30]).decode(), top)
        folders.append(name)
        folders += [os.path.join(name, "part%02d" % sub) for sub in range(19)]
    per_folder = max(1, files // len(folders))
    matching = per_folder * 7 // 10
    number = 0
    for folder in folders:
        os.makedirs(os.path.join(dirty_root, folder))
        os.makedirs(os.path.join(clean_root, folder))
        for i in range(per_folder):
            if i < matching:
                extension = weighted(rng, MATCHING)
            else:
                extension = weighted(rng, NOT_MATCHING)
            name = "%s_%05d%s" % (rng.choice(WORDS[9:30]).decode(), number,
                                  extension)
            number += 1
            size = min(256 * 1024, int(rng.lognormvariate(math.log(4000), 0.9)))
            data = small_file(rng, size)
            write_pair(dirty_root, clean_root, os.path.join(folder, name), data)


def large_file(rng, path, size, end):
    """Writes exactly size bytes of lines that each end in end."""
    pool = [text_line(rng) for _ in range(8192)]
    chunk_lines = 1 << 18
    written = 0
    with open(path, "wb") as f:
        while written < size:
            chunk = end.join(rng.choices(pool, k=chunk_lines)) + end
            if written + len(chunk) >= size:
                chunk = chunk[:size - written]
                # The file ends on a whole line end, not half of one.
                tail = bytearray(chunk[-len(end) - 1:])
                if end == b"\r\n" and tail[0] == 13:
                    tail[0] = ord("x")
                tail[-len(end):] = end
                chunk = chunk[:-len(end) - 1] + bytes(tail)
            f.write(chunk)
            written += len(chunk)


def huge_folder(rng, root, entries):
    """One folder of entries files, written relative to the folder's
    descriptor."""
    os.makedirs(root)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for i in range(entries):
            if i % 10 < 7:
                extension = weighted(rng, MATCHING)
                end = b"\r" if i % 1000 < 10 else b"\r\n"
            else:
                extension = weighted(rng, NOT_MATCHING)
                end = b"\r"
            data = text_line(rng) + end + text_line(rng) + b"\r\n"
            write_at(fd, "entry%07d%s" % (i, extension), data)
    finally:
        os.close(fd)


def write_at(folder_fd, name, data):
    """Writes data as the file name of the folder open on folder_fd."""
    made = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644,
                   dir_fd=folder_fd)
    try:
        os.write(made, data)
    finally:
        os.close(made)


def deep_tree(root, levels, name_bytes):
    """levels folders one in another under root, each named by name_bytes
    bytes; every one holds notes.txt, with a lone CR on every other level,
    and every tenth also notes.md with one. Written relative to each
    folder's descriptor, since the paths pass the longest the system takes
    in one call; the same bytes every time, for the runner to write again
    in place of a copy (cp cannot copy such a tree)."""
    os.makedirs(root)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for i in range(levels):
            name = ("level%05d-" % i).ljust(name_bytes, "n")
            os.mkdir(name, dir_fd=fd)
            sub = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = sub
            files = {"notes.txt": b"level %d\r\nsecond line%s\r\n" %
                     (i, b"\r" if i % 2 == 0 else b"")}
            if i % 10 == 0:
                files["notes.md"] = b"left\ralone\r\n"
            for file_name, data in files.items():
                write_at(fd, file_name, data)
    finally:
        os.close(fd)


def remove_tree(path):
    """Removes a tree of any depth (shutil recurses once per level in
    Python, too deep for the deep tree); rm walks it a folder at a time."""
    if os.path.lexists(path):
        subprocess.run(["rm", "-rf", "--", path], check=True)


def only_crs(path, size):
    """Writes exactly size bytes, every one a CR."""
    block = b"\r" * (1 << 20)
    with open(path, "wb") as f:
        for start in range(0, size, len(block)):
            f.write(block[:size - start])


def make_stamped_trees(args, groups):
    """Each tree of groups (name, stamp, maker) only when its stamp is not its
    parameters' already."""
    for tree, stamp, make in groups:
        stamp_path = os.path.join(args.dir, "stamp-" + tree)
        if os.path.exists(stamp_path):
            with open(stamp_path) as f:
                if f.read() == stamp:
                    continue
            os.remove(stamp_path)
        root = os.path.join(args.dir, tree)
        remove_tree(root)
        print("writing %s (once)" % root, flush=True)
        make(root)
        with open(stamp_path, "w") as f:
            f.write(stamp)


def make_only_cr_tree(args):
    def make(root):
        os.makedirs(root)
        only_crs(os.path.join(root, "crs.txt"), args.only_cr_mib << 20)
    make_stamped_trees(args, [("only-cr", "format 1 mib %d\n" %
                               args.only_cr_mib, make)])


def make_scale_trees(args):
    """The two scale trees, each only when its stamp is not its parameters'
    already."""
    groups = [("huge-folder", "format 1 entries %d seed %d\n" %
               (args.huge_entries, args.seed),
               lambda root: huge_folder(random.Random(args.seed), root,
                                        args.huge_entries)),
              ("deep-tree", "format 1 levels %d name-bytes %d\n" %
               (args.deep_levels, args.deep_name_bytes),
               lambda root: deep_tree(root, args.deep_levels,
                                      args.deep_name_bytes))]
    make_stamped_trees(args, groups)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--large-mib", type=int, default=256)
    parser.add_argument("--seed", type=int, default=4)
    parser.add_argument("--scale", action="store_true",
                        help="also write huge-folder and deep-tree")
    parser.add_argument("--huge-entries", type=int, default=1000000)
    parser.add_argument("--deep-levels", type=int, default=5000)
    parser.add_argument("--deep-name-bytes", type=int, default=200)
    parser.add_argument("--only-cr", action="store_true",
                        help="also write only-cr")
    parser.add_argument("--only-cr-mib", type=int, default=1024)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    if args.scale:
        make_scale_trees(args)
    if args.only_cr:
        make_only_cr_tree(args)

    stamp = "format %d files %d large-mib %d seed %d\n" % (
        FORMAT, args.files, args.large_mib, args.seed)
    stamp_path = os.path.join(args.dir, "stamp")
    if os.path.exists(stamp_path):
        with open(stamp_path) as f:
            if f.read() == stamp:
                return 0
    for tree in ("small-dirty", "small-clean", "folders-dirty",
                 "folders-clean", "large-cr", "large-crlf"):
        shutil.rmtree(os.path.join(args.dir, tree), ignore_errors=True)
    os.makedirs(args.dir, exist_ok=True)
    if os.path.exists(stamp_path):
        os.remove(stamp_path)

    rng = random.Random(args.seed)
    small_trees(rng, args.files, os.path.join(args.dir, "small-dirty"),
                os.path.join(args.dir, "small-clean"))
    folder_trees(rng, 2 * args.files, os.path.join(args.dir, "folders-dirty"),
                 os.path.join(args.dir, "folders-clean"))
    size = args.large_mib << 20
    for tree, name, end in (("large-cr", "cr_only.txt", b"\r"),
                            ("large-crlf", "crlf.txt", b"\r\n")):
        os.makedirs(os.path.join(args.dir, tree))
        large_file(rng, os.path.join(args.dir, tree, name), size, end)

    with open(stamp_path, "w") as f:
        f.write(stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main())

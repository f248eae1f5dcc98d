"""Real file systems of the kinds nelvo meets, made by the suite itself.

As root, mount() makes a small ext4, XFS or btrfs on a loop device, its image
file inside the case's scratch folder, or a size-limited tmpfs, and mounts it
on a new folder of the scratch tree; the case's clean-up unmounts it and
detaches the loop device, whatever the case did. Where such a file system
cannot be had here (no root, no loop device, a kernel or a tool without it)
the case is skipped with the reason; any other failure to set it up fails
the case.
"""

import errno
import os
import shutil
import subprocess
import unittest

from harness import Folder, Scratch

MiB = 1 << 20

# Each kind with the tool that makes it and the least size it takes.
KINDS = {
    # No blocks kept for root, so that the space free is the same to all.
    "ext4": (["mkfs.ext4", "-q", "-F", "-m", "0"], 64 * MiB),
    "xfs": (["mkfs.xfs", "-q", "-f"], 320 * MiB),
    "btrfs": (["mkfs.btrfs", "-q", "-f"], 256 * MiB),
}

TMPFS_SIZE = 32 * MiB


def _run(command, what):
    done = subprocess.run(command, capture_output=True, text=True)
    return done, f"{what}: {' '.join(command)}: {(done.stderr or done.stdout).strip()}"


def mount(scratch: Scratch, rel: str, kind: str) -> str:
    """Mounts a new file system of kind ("ext4", "xfs", "btrfs", "tmpfs")
    on the new folder rel of scratch and gives its path."""
    test = scratch.test
    if os.geteuid() != 0:
        raise unittest.SkipTest(f"making and mounting {kind} needs root")
    scratch.add(rel, Folder())
    mount_point = scratch.path(rel)
    if kind == "tmpfs":
        source = ["-t", "tmpfs", "-o", f"size={TMPFS_SIZE},mode=0755", "nelvo-e2e"]
    else:
        mkfs, size = KINDS[kind]
        if not shutil.which(mkfs[0]):
            raise unittest.SkipTest(f"{mkfs[0]} is not installed here "
                                    "(scripts/install-deps.sh installs it)")
        scratch.kept_out.add(rel + ".img")
        image = scratch.path(rel + ".img")
        with open(image, "wb") as f:
            f.truncate(size)
        made, why = _run(mkfs + [image], f"cannot make {kind}")
        if made.returncode != 0:
            test.fail(why)
        attached, why = _run(["losetup", "--find", "--show", image],
                             "no loop device here")
        if attached.returncode != 0:
            raise unittest.SkipTest(why)
        device = attached.stdout.strip()
        test.addCleanup(subprocess.run, ["losetup", "-d", device], check=True)
        source = ["-t", kind, device]
    mounted, why = _run(["mount", *source, mount_point],
                        f"cannot mount {kind} here")
    if mounted.returncode != 0:
        # A kernel without the file system, or root without the right to
        # mount (in a container), cannot have it here; anything else is a
        # fault of the set-up.
        if any(sign in mounted.stderr.lower() for sign in
               ("unknown filesystem type", "permission denied",
                "not permitted", "must be superuser")):
            raise unittest.SkipTest(why)
        test.fail(why)
    test.addCleanup(subprocess.run, ["umount", mount_point], check=True)
    if not os.path.ismount(mount_point):
        test.fail(f"{mount_point} is not a mount point after mounting {kind}")
    lost = os.path.join(mount_point, "lost+found")
    if os.path.isdir(lost):
        os.rmdir(lost)
    return mount_point


def free_bytes(path: str) -> int:
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def leave_free(mount_point: str, free: int) -> None:
    """Fills the file system at mount_point until about free bytes are left,
    with a file "filler.bin" of reserved blocks."""
    if not os.path.ismount(mount_point):
        raise RuntimeError(f"{mount_point} is not a mount point")
    os.sync()
    fill = free_bytes(mount_point) - free
    if fill <= 0:
        raise RuntimeError(f"{mount_point} has less than {free} bytes free")
    fd = os.open(os.path.join(mount_point, "filler.bin"),
                 os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        os.posix_fallocate(fd, 0, fill)
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
    finally:
        os.close(fd)
    os.sync()

"""A cgroup of the case's own with a CPU quota, on the system's real
hierarchy that holds the cpu controller.

As root, QuotaCgroup makes a new cgroup at the top of cgroup v2's mount
where v2 has the cpu controller, or else of the v1 hierarchy that holds it
(a system that mounts both, the cpu controller on v1), and removes it when
the case ends. Its quota is set with limit(); a run joins it with join(),
in the child before the exec. Where it cannot be had here (no root, no
hierarchy with the cpu controller, one mounted read-only, a v2 top whose
own processes keep the controller from its children) the case is skipped
with the reason; any other failure to make it fails the case.
"""

import errno
import itertools
import os
import re
import unittest
from typing import Optional

PERIOD_US = 100000

# Tells apart the cgroups one suite makes.
_made = itertools.count()


def _unescaped(path: str) -> str:
    """A path as mountinfo writes it, \\ooo for a space and its kin."""
    return re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), path)


def _cpu_hierarchy():
    """(version, top folder, the mount's and its superblock's options, v1
    controllers) of the mount that holds the cpu controller, v2's first;
    None where none does."""
    v1 = None
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            if "-" not in fields[6:]:
                continue
            dash = fields.index("-", 6)
            point = _unescaped(fields[4])
            kind, options = fields[dash + 1], fields[dash + 3].split(",")
            both = fields[5].split(",") + options
            if kind == "cgroup2":
                with open(os.path.join(point, "cgroup.controllers")) as c:
                    if "cpu" in c.read().split():
                        return 2, point, both, []
            elif kind == "cgroup" and "cpu" in options and v1 is None:
                v1 = 1, point, both, options
    return v1


def _write(path: str, text: str) -> None:
    with open(path, "w") as f:
        f.write(text)


class QuotaCgroup:
    """A new cgroup below the top of the cpu controller's hierarchy, with no
    quota until limit() sets one."""

    def __init__(self, test: unittest.TestCase):
        if os.geteuid() != 0:
            raise unittest.SkipTest("making a cgroup with a CPU quota needs "
                                    "root")
        found = _cpu_hierarchy()
        if found is None:
            raise unittest.SkipTest("no cgroup hierarchy here holds the cpu "
                                    "controller (neither v2 nor v1)")
        self.version, top, mount_options, controllers = found
        if "ro" in mount_options:
            raise unittest.SkipTest(f"the cgroup v{self.version} hierarchy "
                                    f"is mounted read-only at {top}")
        if self.version == 2:
            self._give_children_cpu(test, top)
        self.path = os.path.join(top, f"nelvo-e2e-{os.getpid()}-{next(_made)}")
        os.mkdir(self.path)
        test.addCleanup(os.rmdir, self.path)
        if "cpuset" in controllers:
            # A v1 cpuset cgroup takes no process until it has processors
            # and memory of its own: its parent's.
            for name in ("cpuset.cpus", "cpuset.mems"):
                with open(os.path.join(top, name)) as f:
                    _write(os.path.join(self.path, name), f.read())

    @staticmethod
    def _give_children_cpu(test: unittest.TestCase, top: str) -> None:
        control = os.path.join(top, "cgroup.subtree_control")
        with open(control) as f:
            if "cpu" in f.read().split():
                return
        try:
            _write(control, "+cpu")
        except OSError as e:
            # Only the root cgroup may hold processes and give its children
            # a controller: a namespace's top that holds its own cannot.
            if e.errno == errno.EBUSY:
                raise unittest.SkipTest(
                    f"the cgroup v2 top {top} holds processes, so no cgroup "
                    "below it can be given the cpu controller")
            raise
        test.addCleanup(_write, control, "-cpu")

    def limit(self, quota_us: Optional[int]) -> None:
        """Gives the cgroup quota_us of processor time every PERIOD_US, or
        with None no quota."""
        if self.version == 2:
            _write(os.path.join(self.path, "cpu.max"),
                   f"{quota_us or 'max'} {PERIOD_US}")
        else:
            _write(os.path.join(self.path, "cpu.cfs_period_us"), str(PERIOD_US))
            _write(os.path.join(self.path, "cpu.cfs_quota_us"),
                   str(quota_us or -1))

    def join(self) -> None:
        """Moves the calling process into the cgroup: in a child before its
        exec, so that the program it becomes, and all its threads, are in."""
        _write(os.path.join(self.path, "cgroup.procs"), str(os.getpid()))

    def describe(self) -> str:
        return f"cgroup v{self.version} {self.path}"

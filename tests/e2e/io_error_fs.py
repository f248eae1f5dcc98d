"""A tiny FUSE file system, spoken straight over /dev/fuse, whose files can
be listed and opened but whose bad ones fail every read with EIO, as a disk
with a broken sector does. Read-only; root only (it mounts).

    with IoErrorFs(mount_point, {"bad.txt": None, "fine.txt": b"ok\\r\\n"}):
        ...  # reading mount_point/bad.txt fails with EIO

A file given None is bad (4096 bytes long, none of them readable); a file
given bytes reads as those bytes.
"""

import ctypes
import errno
import os
import stat
import struct
import subprocess
import threading

IN_HEADER = struct.Struct("<IIQQIIII")
OUT_HEADER = struct.Struct("<IiQ")
ATTR = struct.Struct("<QQQQQQIIIIIIIIII")
READ_IN = struct.Struct("<QQII")

LOOKUP, FORGET, GETATTR, OPEN, READ, STATFS, RELEASE, FLUSH, INIT = (
    1, 2, 3, 14, 15, 17, 18, 25, 26)
OPENDIR, READDIR, RELEASEDIR, INTERRUPT, DESTROY, BATCH_FORGET = (
    27, 28, 29, 36, 38, 42)
NO_REPLY = {FORGET, BATCH_FORGET, INTERRUPT}
FOPEN_DIRECT_IO = 1
BAD_SIZE = 4096


class IoErrorFs:
    def __init__(self, mount_point: str, files: dict):
        self.mount_point = mount_point
        # Inode 1 is the root; the files follow in the order given, which is
        # the order the folder lists in.
        self.names = list(files)
        self.data = [files[n] for n in self.names]
        self.fd = -1
        self.thread = None

    def __enter__(self):
        self.fd = os.open("/dev/fuse", os.O_RDWR)
        libc = ctypes.CDLL(None, use_errno=True)
        options = f"fd={self.fd},rootmode=40000,user_id=0,group_id=0".encode()
        if libc.mount(b"nelvo-io-error", os.fsencode(self.mount_point), b"fuse",
                      ctypes.c_ulong(6), options) != 0:  # MS_NOSUID | MS_NODEV
            code = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(code, "mounting the FUSE file system: " + os.strerror(code))
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", self.mount_point], capture_output=True)
        self.thread.join(timeout=30)
        os.close(self.fd)
        return False

    # --- the protocol ------------------------------------------------------

    def _attr(self, ino: int) -> bytes:
        if ino == 1:
            mode, size, nlink = stat.S_IFDIR | 0o755, 0, 2
        else:
            data = self.data[ino - 2]
            mode, nlink = stat.S_IFREG | 0o644, 1
            size = BAD_SIZE if data is None else len(data)
        t = 1234567890
        return ATTR.pack(ino, size, (size + 511) // 512, t, t, t, 0, 0, 0,
                         mode, nlink, 0, 0, 0, 4096, 0)

    def _entry(self, ino: int) -> bytes:
        return struct.pack("<QQQQII", ino, 0, 0, 0, 0, 0) + self._attr(ino)

    def _reply(self, unique: int, error: int = 0, body: bytes = b"") -> None:
        try:
            os.write(self.fd, OUT_HEADER.pack(OUT_HEADER.size + len(body),
                                              -error, unique) + body)
        except OSError as e:
            if e.errno != errno.ENOENT:  # the request was interrupted
                raise

    def _serve(self) -> None:
        while True:
            try:
                request = os.read(self.fd, 1 << 20)
            except OSError as e:
                if e.errno == errno.EINTR:
                    continue
                return  # ENODEV: unmounted
            if not request:
                return
            _, opcode, unique, node, _, _, _, _ = IN_HEADER.unpack_from(request)
            body = request[IN_HEADER.size:]
            if opcode in NO_REPLY:
                continue
            if opcode == DESTROY:
                self._reply(unique)
                return
            error, out = self._answer(opcode, node, body)
            self._reply(unique, error, out)

    def _answer(self, opcode: int, node: int, body: bytes):
        if opcode == INIT:
            major, minor, readahead, _ = struct.unpack_from("<IIII", body)
            return 0, struct.pack("<IIIIHHIIHHI7I", 7, 31, readahead, 0, 16, 12,
                                  1 << 16, 1, 0, 0, 0, *([0] * 7))
        if opcode == LOOKUP:
            name = os.fsdecode(body.split(b"\0", 1)[0])
            if node != 1 or name not in self.names:
                return errno.ENOENT, b""
            return 0, self._entry(self.names.index(name) + 2)
        if opcode == GETATTR:
            return 0, struct.pack("<QII", 0, 0, 0) + self._attr(node)
        if opcode in (OPEN, OPENDIR):
            return 0, struct.pack("<QII", 0, FOPEN_DIRECT_IO if opcode == OPEN else 0, 0)
        if opcode == READ:
            _, offset, size, _ = READ_IN.unpack_from(body)
            data = self.data[node - 2]
            if data is None:
                return errno.EIO, b""
            return 0, data[offset:offset + size]
        if opcode == READDIR:
            _, offset, size, _ = READ_IN.unpack_from(body)
            out = b""
            for i in range(offset, len(self.names)):
                name = os.fsencode(self.names[i])
                entry = struct.pack("<QQII", i + 2, i + 1, len(name), stat.S_IFREG >> 12)
                entry += name + b"\0" * (-len(name) % 8)
                if len(out) + len(entry) > size:
                    break
                out += entry
            return 0, out
        if opcode in (RELEASE, RELEASEDIR, FLUSH):
            return 0, b""
        if opcode == STATFS:
            return 0, bytes(80)
        return errno.ENOSYS, b""

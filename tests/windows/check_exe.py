#!/usr/bin/env python3
"""Checks what Windows reads from nelvo.exe before it runs it.

    check_exe.py build/nelvo.exe

A console program; its manifest in the resources, with the UTF-8 code page
and long paths; and no DLL that a user's machine would lack (the C++ and
thread runtimes are linked in).
"""

import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

EXE = None

RT_MANIFEST = 24
PROCESS_MANIFEST = 1
CONSOLE_SUBSYSTEM = 3
# DLLs that every Windows from 7 on has.
# shell32 and ole32 give the local application data folder the undo
# journal lives in; every Windows has them, as it has kernel32.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "advapi32.dll",
               "ntdll.dll", "ucrtbase.dll", "shell32.dll", "ole32.dll"}
SYSTEM_DLL_PREFIXES = ("api-ms-win-crt-", "api-ms-win-core-")

ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"


class Image:
    """The parts of a PE file that these checks read."""

    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        sections, = struct.unpack_from("<H", data, pe + 6)
        optional_size, = struct.unpack_from("<H", data, pe + 20)
        optional = pe + 24
        magic, = struct.unpack_from("<H", data, optional)
        plus = {0x20B: True, 0x10B: False}[magic]
        self.subsystem, = struct.unpack_from("<H", data, optional + 68)
        directories = optional + (112 if plus else 96)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(16)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            at = table + 40 * i
            size, address, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((address, max(size, raw_size), raw))

    def offset(self, rva: int) -> int:
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError(f"address {rva:#x} is in no section")

    def c_string(self, rva: int) -> str:
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imported_dlls(self) -> list:
        rva, size = self.directories[1]
        names = []
        at = self.offset(rva) if size else None
        while at is not None:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, at)
            if not (lookup or name or thunks):
                break
            names.append(self.c_string(name))
            at += 20
        return names

    def resource(self, *ids: int) -> bytes:
        """The data under the resource path of ids; the first language."""
        root_rva, size = self.directories[2]
        if not size:
            raise KeyError("no resources")
        root = self.offset(root_rva)
        table = root
        for level in range(len(ids) + 1):
            named, numbered = struct.unpack_from("<HH", self.data, table + 12)
            entries = [struct.unpack_from("<II", self.data, table + 16 + 8 * i)
                       for i in range(named + numbered)]
            if level < len(ids):
                found = [to for key, to in entries if key == ids[level]]
                if not found:
                    raise KeyError(f"no resource {ids[:level + 1]}")
                to = found[0]
            else:
                to = entries[0][1]
            if to & 0x80000000:
                table = root + (to & 0x7FFFFFFF)
            else:
                data_rva, data_size = struct.unpack_from("<II", self.data, root + to)
                at = self.offset(data_rva)
                return self.data[at:at + data_size]
        raise KeyError(f"resource {ids} is a folder")


class NelvoExe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(EXE, "rb") as f:
            cls.image = Image(f.read())

    def test_is_a_console_program(self):
        self.assertEqual(self.image.subsystem, CONSOLE_SUBSYSTEM)

    def test_needs_only_system_dlls(self):
        dlls = [name.lower() for name in self.image.imported_dlls()]
        self.assertIn("kernel32.dll", dlls)
        foreign = [name for name in dlls if name not in SYSTEM_DLLS
                   and not name.startswith(SYSTEM_DLL_PREFIXES)]
        self.assertEqual(foreign, [], "DLLs a Windows machine may not have")

    def test_manifest_gives_utf8_and_long_paths(self):
        manifest = ElementTree.fromstring(
            self.image.resource(RT_MANIFEST, PROCESS_MANIFEST))
        settings = manifest.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
        self.assertIsNotNone(settings, "no windowsSettings in the manifest")
        code_page = settings.find(f"{SETTINGS_2019}activeCodePage")
        long_paths = settings.find(f"{SETTINGS_2016}longPathAware")
        self.assertIsNotNone(code_page, "no activeCodePage in its namespace")
        self.assertIsNotNone(long_paths, "no longPathAware in its namespace")
        self.assertEqual(code_page.text.strip(), "UTF-8")
        self.assertEqual(long_paths.text.strip().lower(), "true")
        level = manifest.find(f".//{ASM_V3}requestedExecutionLevel")
        self.assertIsNotNone(level, "no requestedExecutionLevel")
        self.assertEqual(level.get("level"), "asInvoker")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)

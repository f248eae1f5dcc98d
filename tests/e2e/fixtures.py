"""The bytes the cases give their files, said once: small texts with lone
CRs and their repairs, the repair itself as a user expects it, and large
dirty texts made from a seed."""

import random

# Lone CRs inside a line and at the end of the file.
LONE = b"one\rtwo\r"
FIXED = b"one\r\ntwo\r\n"
# A lone CR between two words only: the file ends in a letter.
LONE_INSIDE = b"one\rtwo"
FIXED_INSIDE = b"one\r\ntwo"
# A lone CR before a CR LF; its repair is FIXED.
MIXED = b"one\rtwo\r\n"
# Nothing to repair: CR LF and a bare LF.
CLEAN = b"one\r\ntwo\n"


def repaired(data: bytes) -> bytes:
    """Every lone CR made CR LF: the byte repair, for text with no mark."""
    out = data.replace(b"\r\n", b"\0CRLF\0")
    assert b"\0CRLF\0" not in data
    return out.replace(b"\r", b"\r\n").replace(b"\0CRLF\0", b"\r\n")


def dirty_text(rng: random.Random, size: int) -> bytes:
    """About size bytes of lines ended by lone CRs, CR LFs and LFs, starting
    with a letter (never an LF, that a CR before it would take)."""
    ends = [b"\r", b"\r\n", b"\n", b"\r\r\n", b"\r\r"]
    lines = []
    total = 0
    while total < size:
        line = b"line %d of some text" % rng.randrange(10**6) + rng.choice(ends)
        lines.append(line)
        total += len(line)
    return b"".join(lines)


def large_dirty(rng: random.Random, size: int) -> bytes:
    """A large dirty file, made from one dirty block, cheaply."""
    block = dirty_text(rng, 64 << 10)
    return b"x" + (block * (size // len(block) + 1))[:size - 1]

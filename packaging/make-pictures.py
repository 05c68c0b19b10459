#!/usr/bin/env python3
"""Writes three small PNGs into a folder for the package check: a.png, a_copy.png (a slightly
brighter copy, which a search groups with it) and b.png (another picture)."""

import struct
import sys
import zlib
from pathlib import Path

WIDTH, HEIGHT = 96, 72


def png(pixels) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\0" + bytes(v for p in row for v in p) for row in pixels)
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def picture(seed: int, lighter: int = 0):
    def value(x: int, y: int, k: int) -> int:
        block = ((x // 12) * 7 + (y // 12) * 13 + k * 5 + seed * 29) % 17
        return min(255, block * 15 + (x + y) // 2 + lighter)

    return [[(value(x, y, 0), value(x, y, 1), value(x, y, 2)) for x in range(WIDTH)]
            for y in range(HEIGHT)]


def main() -> None:
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "a.png").write_bytes(png(picture(1)))
    (folder / "a_copy.png").write_bytes(png(picture(1, lighter=3)))
    (folder / "b.png").write_bytes(png(picture(2)))


if __name__ == "__main__":
    main()

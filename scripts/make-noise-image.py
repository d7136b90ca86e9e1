#!/usr/bin/env python3
"""Makes frontend/public/assets/images/noise-lite.png, the film-grain texture
behind the offline overlay: grey grain of random brightness and soft,
random transparency, so the overlay's colour shows through. Seeded, so the
same file comes out on every run. Standard library only.

    scripts/make-noise-image.py [output.png]
"""
import os
import random
import struct
import sys
import zlib

SIZE = 880  # square tile; the page repeats it
SEED = 20240917
MAX_ALPHA = 90  # the grain stays light


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "frontend", "public", "assets", "images", "noise-lite.png")
    out = sys.argv[1] if len(sys.argv) > 1 else default
    rng = random.Random(SEED)
    rows = bytearray()
    for _ in range(SIZE):
        rows.append(0)  # no filter: grain does not predict
        for _ in range(SIZE):
            rows.append(rng.randrange(256))
            rows.append(rng.randrange(MAX_ALPHA + 1))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 4, 0, 0, 0)  # 8-bit grey with alpha
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)
    print(f"{out}: {SIZE}x{SIZE}, {len(png)} bytes")


if __name__ == "__main__":
    main()

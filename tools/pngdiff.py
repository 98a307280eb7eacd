#!/usr/bin/env python3
"""pngdiff.py A.png B.png: how far two pictures of the same size are apart.

Prints the pixels that differ (count and share), the largest difference of
one channel, the mean absolute difference per channel over all pixels, and
the pixels differing by more than 8 and by more than 32 in some channel.
Exits with 0 when the pictures could be compared, 1 otherwise. Reads 8-bit
grey, grey with alpha, RGB, RGBA and palette PNGs without interlacing (what
the framework's bitmaps write), with the standard library only.
"""
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, palette, header = 8, [], None, None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length:
            raise ValueError(f"{path}: a chunk runs past the end")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body) - 2, 3)]
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    if not header:
        raise ValueError(f"{path}: no header")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace:
        raise ValueError(f"{path}: only 8-bit pictures without interlacing are read")
    n = CHANNELS[colour]
    raw = zlib.decompress(b"".join(idat))
    stride = width * n
    if len(raw) < (stride + 1) * height:
        raise ValueError(f"{path}: the pixel data is short")
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(n, stride):
                row[i] = (row[i] + row[i - n]) & 255
        elif kind == 2:
            for i in range(stride):
                row[i] = (row[i] + prev[i]) & 255
        elif kind == 3:
            for i in range(stride):
                left = row[i - n] if i >= n else 0
                row[i] = (row[i] + ((left + prev[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                left = row[i - n] if i >= n else 0
                upleft = prev[i - n] if i >= n else 0
                row[i] = (row[i] + paeth(left, prev[i], upleft)) & 255
        elif kind != 0:
            raise ValueError(f"{path}: unknown row filter {kind}")
        rows.append(row)
        prev = row
    # Everything as RGBA.
    pixels = bytearray()
    for row in rows:
        if colour == 6:
            pixels += row
        elif colour == 2:
            for i in range(0, stride, 3):
                pixels += row[i:i + 3] + b"\xff"
        elif colour == 3:
            for i in row:
                pixels += bytes(palette[i]) + b"\xff"
        elif colour == 0:
            for v in row:
                pixels += bytes((v, v, v, 255))
        else:
            for i in range(0, stride, 2):
                pixels += bytes((row[i], row[i], row[i], row[i + 1]))
    return width, height, pixels


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 1
    try:
        wa, ha, a = read_png(argv[1])
        wb, hb, b = read_png(argv[2])
    except (OSError, ValueError, zlib.error) as e:
        print(f"pngdiff: {e}", file=sys.stderr)
        return 1
    if (wa, ha) != (wb, hb):
        print(f"pngdiff: the sizes differ ({wa} x {ha} and {wb} x {hb})", file=sys.stderr)
        return 1
    differing = over8 = over32 = 0
    largest = total = 0
    for p in range(0, len(a), 4):
        d = max(abs(a[p + c] - b[p + c]) for c in range(4))
        if d:
            differing += 1
            total += sum(abs(a[p + c] - b[p + c]) for c in range(4))
            largest = max(largest, d)
            over8 += d > 8
            over32 += d > 32
    count = wa * ha
    print(f"{wa} x {ha}: {differing} pixels differ ({100.0 * differing / count:.3f}%), "
          f"largest channel difference {largest}, mean absolute difference {total / (count * 4):.4f}, "
          f"{over8} pixels by more than 8, {over32} by more than 32")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

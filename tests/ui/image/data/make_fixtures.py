#!/usr/bin/python3
"""Writes the PNG fixtures of the image tests (run with /usr/bin/python3, which has PIL).

PIL writes the colour types; the hand-built files pin one filter type on every row, split
one zlib stream over several IDAT chunks, or carry a tRNS colour key. Every file passes
pngcheck."""
import os
import struct
import zlib

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prior, bpp):
    out = bytearray()
    for i, x in enumerate(row):
        left = row[i - bpp] if i >= bpp else 0
        up = prior[i]
        ul = prior[i - bpp] if i >= bpp else 0
        pred = [0, left, up, (left + up) // 2, paeth(left, up, ul)][kind]
        out.append((x - pred) & 0xFF)
    return bytes([kind]) + bytes(out)


def write_png(name, width, height, depth, color_type, rows, bpp, filters, idat_parts=1, extra=b""):
    raw = b""
    prior = bytes(len(rows[0]))
    for y, row in enumerate(rows):
        raw += filter_row(filters[y % len(filters)], row, prior, bpp)
        prior = row
    data = zlib.compress(raw, 9)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 0)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra
    step = (len(data) + idat_parts - 1) // idat_parts
    for i in range(0, len(data), step):
        out += chunk(b"IDAT", data[i:i + step])
    out += chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out)


def rgba_rows(width, height):
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes([(x * 37 + y * 11) & 0xFF, (x * 5 + y * 29) & 0xFF, (x * y * 3) & 0xFF, (x * 17 + y * 13 + 40) & 0xFF])
        rows.append(bytes(row))
    return rows


def main():
    w, h = 13, 9
    rows = rgba_rows(w, h)
    for f in range(5):
        write_png("filter%d.png" % f, w, h, 8, 6, rows, 4, [f])
    write_png("filters_mixed.png", w, h, 8, 6, rows, 4, [4, 3, 2, 1, 0])
    write_png("split_idat.png", w, h, 8, 6, rows, 4, [1, 4], idat_parts=4)
    rgb = [bytes(b for i, b in enumerate(r) if i % 4 != 3) for r in rows]
    key = struct.pack(">HHH", rgb[2][0], rgb[2][1], rgb[2][2])
    write_png("rgb_key.png", w, h, 8, 2, rgb, 3, [2], extra=chunk(b"tRNS", key))

    img = Image.new("RGBA", (17, 11))
    for y in range(11):
        for x in range(17):
            img.putpixel((x, y), ((x * 15) & 255, (y * 23) & 255, (x * y) & 255, (x * 9 + y * 7) & 255))
    img.save(os.path.join(HERE, "pil_rgba.png"))
    img.convert("RGB").save(os.path.join(HERE, "pil_rgb.png"))
    img.convert("L").save(os.path.join(HERE, "pil_grey.png"))
    img.convert("LA").save(os.path.join(HERE, "pil_grey_alpha.png"))
    img.convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=16).save(os.path.join(HERE, "pil_palette.png"))
    pal = img.convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=4)
    pal.info["transparency"] = 1
    pal.save(os.path.join(HERE, "pil_palette_trns.png"), transparency=1, bits=2)
    img.convert("1").save(os.path.join(HERE, "pil_mono.png"))
    img.convert("RGB").save(os.path.join(HERE, "pil_rgb.bmp"))
    img.convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=16).save(os.path.join(HERE, "pil_palette.bmp"))
    img.convert("1").save(os.path.join(HERE, "pil_mono.bmp"))
    grey16 = Image.new("I;16", (9, 7))
    for y in range(7):
        for x in range(9):
            grey16.putpixel((x, y), x * 7000 + y * 311)
    grey16.save(os.path.join(HERE, "pil_grey16.png"))
    # A 16-bit RGBA picture, hand-built (PIL does not write one).
    rows16 = []
    for y in range(5):
        row = bytearray()
        for x in range(6):
            for c in range(4):
                row += struct.pack(">H", (x * 9000 + y * 700 + c * 4000 + 123) & 0xFFFF)
        rows16.append(bytes(row))
    write_png("rgba16.png", 6, 5, 16, 6, rows16, 8, [0, 1, 2, 3, 4])


if __name__ == "__main__":
    main()

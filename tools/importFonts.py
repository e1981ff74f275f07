#!/usr/bin/env python3
"""Writes tools/data/fonts.json, the glyphs tools/genFonts.py draws the LCD
fonts from, out of the Terminus console fonts of Debian's console-setup-linux
package (SIL Open Font License 1.1; the notice is in display/fonts-LICENSE.txt).

Only needed to take the glyphs from another release of the fonts; the
generator itself reads the committed data.

Usage: importFonts.py [font folder, default /usr/share/consolefonts]
"""
import gzip
import json
import os
import struct
import sys

FONT_DIR = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/consolefonts"
FIRST, LAST = 32, 126
FONTS = ["Lat15-Terminus16", "Lat15-TerminusBold16", "Lat15-Terminus32x16", "Lat15-TerminusBold24x12",
         "Lat15-Terminus24x12"]
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "fonts.json")
NOTICE = ("Terminus Font, Copyright (c) 2010 Dimitar Toshkov Zhekov, with Reserved Font Name \"Terminus Font\"; "
          "licensed under the SIL Open Font License, Version 1.1 (display/fonts-LICENSE.txt). Glyphs of the "
          "codes 32 to 126 of the console fonts of Debian's console-setup-linux package.")


def read_psf(name):
    data = gzip.open(os.path.join(FONT_DIR, name + ".psf.gz")).read()
    if data[:2] == b"\x36\x04":
        mode, charsize = data[2], data[3]
        count = 512 if mode & 1 else 256
        height, width, off = charsize, 8, 4
        has_table = bool(mode & 6)
        glyphs = [data[off + i * charsize: off + (i + 1) * charsize] for i in range(count)]
        table = data[off + count * charsize:]
        umap = {}
        if has_table:
            pos, g = 0, 0
            while g < count and pos + 1 < len(table):
                (u,) = struct.unpack_from("<H", table, pos)
                pos += 2
                if u == 0xFFFF:
                    g += 1
                elif u != 0xFFFE:
                    umap.setdefault(u, g)
        stride = 1
    elif data[:4] == b"\x72\xb5\x4a\x86":
        _, hsize, flags, count, charsize, height, width = struct.unpack_from("<IIIIIII", data, 4)
        glyphs = [data[hsize + i * charsize: hsize + (i + 1) * charsize] for i in range(count)]
        table = data[hsize + count * charsize:]
        umap = {}
        if flags & 1:
            g, pos = 0, 0
            seq = False
            while g < count and pos < len(table):
                b = table[pos]
                if b == 0xFF:
                    g += 1
                    seq = False
                    pos += 1
                    continue
                if b == 0xFE:
                    seq = True
                    pos += 1
                    continue
                # one UTF-8 character
                n = 1 if b < 0x80 else 2 if b < 0xE0 else 3 if b < 0xF0 else 4
                ch = table[pos:pos + n].decode("utf-8")
                pos += n
                if not seq:
                    umap.setdefault(ord(ch), g)
        stride = (width + 7) // 8
    else:
        sys.exit("unknown font file " + name)
    out = {}
    for code in range(FIRST, LAST + 1):
        g = umap.get(code, code)
        rows = []
        raw = glyphs[g]
        for r in range(height):
            bits = 0
            for b in range(stride):
                bits = (bits << 8) | raw[r * stride + b]
            rows.append([(bits >> (stride * 8 - 1 - x)) & 1 for x in range(width)])
        out[code] = rows
    return width, height, out



def hex_rows(rows):
    """Each row as hexadecimal digits, (width + 7) / 8 bytes, leftmost pixel
    in the top bit."""
    out = []
    for r in rows:
        stride = (len(r) + 7) // 8
        v = 0
        for x in range(stride * 8):
            v = (v << 1) | (r[x] if x < len(r) else 0)
        out.append("%0*X" % (stride * 2, v))
    return " ".join(out)


def main():
    fonts = {}
    for name in FONTS:
        width, height, glyphs = read_psf(name)
        fonts[name] = {"width": width, "height": height,
                       "glyphs": [hex_rows(glyphs[c]) for c in range(FIRST, LAST + 1)]}
    lines = ["{", '  "licence": %s,' % json.dumps(NOTICE), '  "first": %d,' % FIRST, '  "fonts": {']
    for i, (name, f) in enumerate(fonts.items()):
        lines.append('    %s: {"width": %d, "height": %d, "glyphs": [' % (json.dumps(name), f["width"], f["height"]))
        lines.append(",\n".join("      " + json.dumps(g) for g in f["glyphs"]))
        lines.append("    ]}" + ("," if i < len(fonts) - 1 else ""))
    lines += ["  }", "}"]
    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

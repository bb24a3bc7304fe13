#!/usr/bin/env python3
"""Independent reader of the container's package files, written from the byte layout only.

Usage: package_reader.py PACKAGE [PASSWORD|-] [KEYTEXT]
Prints the header, one line per entry (type, path, length, md5 of data) and whether the
compression layer equals zlib.compress(plain, 8) byte for byte.
"""
import hashlib
import struct
import sys
import zlib


def pi_words(count):
    # Blowfish's initial tables are the fractional hex digits of pi (Machin's formula).
    digits = count * 8 + 16
    scale = 16 ** digits

    def arctan_inv(x):
        total, term, n, sign = 0, scale // x, 1, 1
        x2 = x * x
        while term:
            total += sign * (term // n)
            term //= x2
            n += 2
            sign = -sign
        return total

    pi = 4 * (4 * arctan_inv(5) - arctan_inv(239))
    frac = pi - 3 * scale
    hexdigits = "%0*x" % (digits, frac)
    return [int(hexdigits[i * 8:(i + 1) * 8], 16) for i in range(count)]


class Blowfish:
    _init = None

    def __init__(self, key):
        if Blowfish._init is None:
            Blowfish._init = pi_words(18 + 1024)
        w = Blowfish._init
        self.p = list(w[:18])
        self.s = [list(w[18 + 256 * i:18 + 256 * (i + 1)]) for i in range(4)]
        key = key[:56]
        j = 0
        for i in range(18):
            d = 0
            for _ in range(4):
                d = (d << 8) | key[j]
                j = (j + 1) % len(key)
            self.p[i] ^= d
        l = r = 0
        for i in range(0, 18, 2):
            l, r = self._enc(l, r)
            self.p[i], self.p[i + 1] = l, r
        for box in self.s:
            for i in range(0, 256, 2):
                l, r = self._enc(l, r)
                box[i], box[i + 1] = l, r

    def _f(self, x):
        s = self.s
        h = (s[0][x >> 24] + s[1][(x >> 16) & 255]) & 0xFFFFFFFF
        return ((h ^ s[2][(x >> 8) & 255]) + s[3][x & 255]) & 0xFFFFFFFF

    def _enc(self, l, r):
        for i in range(16):
            l ^= self.p[i]
            r ^= self._f(l)
            l, r = r, l
        l, r = r, l
        return l ^ self.p[17], r ^ self.p[16]

    def _dec(self, l, r):
        for i in range(17, 1, -1):
            l ^= self.p[i]
            r ^= self._f(l)
            l, r = r, l
        l, r = r, l
        return l ^ self.p[0], r ^ self.p[1]

    def encrypt_block(self, b):
        l, r = struct.unpack(">II", b)
        return struct.pack(">II", *self._enc(l, r))

    def decrypt_block(self, b):
        l, r = struct.unpack(">II", b)
        return struct.pack(">II", *self._dec(l, r))

    def cbc_decrypt(self, data):
        # CBC with an all-zero initial vector; blocks are two big-endian words.
        out, prev = bytearray(), b"\0" * 8
        for i in range(0, len(data), 8):
            blk = data[i:i + 8]
            d = self.decrypt_block(blk)
            out += bytes(a ^ b for a, b in zip(d, prev))
            prev = blk
        return bytes(out)


VECTORS = [("0000000000000000", "0000000000000000", "4EF997456198DD78"),
           ("FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"),
           ("3000000000000000", "1000000000000001", "7D856F9A613063F2"),
           ("0123456789ABCDEF", "1111111111111111", "61F9C3802281B096")]


def check_vectors():
    for key, pt, ct in VECTORS:
        bf = Blowfish(bytes.fromhex(key))
        assert bf.encrypt_block(bytes.fromhex(pt)).hex().upper() == ct, (key, pt)
        assert bf.decrypt_block(bytes.fromhex(ct)).hex().upper() == pt, (key, ct)


def main():
    check_vectors()
    data = open(sys.argv[1], "rb").read()
    password = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] != "-" else ""
    key = sys.argv[3].encode("latin-1") if len(sys.argv) > 3 else hashlib.md5(password.encode("latin-1")).hexdigest().encode()
    assert len(data) >= 176, "short file"
    magic = data[0:11]
    assert magic == b"VYRPACKAGE\0", "magic"
    ident = data[11:75].rstrip(b"\0").decode()
    custom = data[75:139]
    assert data[139:144] == b"\0" * 5
    major, release, build, mode, flags, count = struct.unpack("<IIiiIi", data[144:168])
    (total,) = struct.unpack("<d", data[168:176])
    body = data[176:]
    if flags & 0x4:
        custom = Blowfish(key).cbc_decrypt(custom)
        n = struct.unpack("<I", body[:4])[0]
        body = Blowfish(key).cbc_decrypt(body[4:])[:n]
    custom = custom.rstrip(b"\0").hex()
    zmatch = "-"
    if flags & 0x2:
        plain_len = struct.unpack("<I", body[:4])[0]
        stream = body[4:]
        plain = zlib.decompress(stream)
        assert len(plain) == plain_len
        zmatch = "1" if zlib.compress(plain, 8) == stream else "0"
        body = plain
    print("header version=%d.%d.%d mode=%d flags=0x%X count=%d total=%d id=%s custom=%s zlib8=%s" %
          (major, release, build, mode, flags, count, int(total), ident, custom, zmatch))
    if mode == 0:
        print("blob %d %s" % (len(body), hashlib.md5(body).hexdigest()))
        return
    pos = 0
    tagged = flags & 0x8
    while pos < len(body):
        if tagged:
            assert body[pos:pos + 3] == b"//{"
            pos += 3
        (plen,) = struct.unpack("<I", body[pos:pos + 4])
        pos += 4
        kind, path = chr(body[pos]), body[pos + 1:pos + plen].decode("latin-1")
        pos += plen
        if kind == "1":
            (dlen,) = struct.unpack("<I", body[pos:pos + 4])
            pos += 4
            if tagged:
                assert body[pos:pos + 3] == b"//("
                pos += 3
            content = body[pos:pos + dlen]
            pos += dlen
            if tagged:
                assert body[pos:pos + 3] == b")//"
                pos += 3
            print("file %s %d %s" % (path, dlen, hashlib.md5(content).hexdigest()))
        else:
            print("folder %s" % path)
        if tagged:
            assert body[pos:pos + 3] == b"}//"
            pos += 3


if __name__ == "__main__":
    main()

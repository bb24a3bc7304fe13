#!/usr/bin/env python3
"""Regenerates the formula-derived and stand-in constant tables of the G.729A codec.

Run from the repository root: python3 g729/tables/generate_tables.py > g729/tables/generated_tables.cpp
The output is committed; edit this generator, never the output.

Two kinds of table come out of here:
- derived from their defining formula (analysis window, lag window, inverse square root,
  power, cosine, arc-cosine and cosine slopes, root-search grids, interpolation filter), with
  every published entry we have pinned where rounding of the formula would differ;
- STAND-INS for the trained codebooks (lspcb1, lspcb2, the MA predictor fg and its sums, the
  gain codebooks gbk1/gbk2 and the preselection thresholds). Their published values are not
  available to this project; the stand-ins keep every published entry we have (first rows,
  the rows the gain decoder's examples name) and fill the rest deterministically. Encoder and
  decoder share them, so the codec is self-consistent, but frames are NOT interoperable with
  other implementations until the published tables replace the stand-ins here.
"""
import math

def q(x):
    return int(math.floor(x + 0.5))

out = []
def emit(decl, values, per_line=10):
    out.append(decl + " = {")
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    out.append("};")
    out.append("")

# LPC analysis window: half Hamming (200 points) then quarter cosine (40 points), Q15.
win = []
for n in range(200):
    win.append(min(32767, q(32768 * (0.54 - 0.46 * math.cos(2 * math.pi * n / 399)))))
for n in range(40):
    win.append(min(32767, q(32768 * math.cos(2 * math.pi * n / 159))))

# 60 Hz Gaussian lag window with the 1.0001 white-noise factor folded in, Q31 split in
# (high 16 bits, low 15 bits); lags 11 and 12 are the values the analysis pins.
lag_h, lag_l = [], []
for k in range(1, 11):
    w = math.exp(-0.5 * (2 * math.pi * 60 * k / 8000) ** 2) / 1.0001
    v = min(2 ** 31 - 1, q(w * 2 ** 31))
    lag_h.append(v >> 16)
    lag_l.append((v >> 1) & 0x7FFF)
lag_h += [28645, 27923]
lag_l += [22092, 12924]

tabsqr = [min(32767, q(32768 / math.sqrt(1 + j / 16))) for j in range(49)]
tabpow = [min(32767, q(16384 * 2 ** (i / 32))) for i in range(33)]
# Base-2 logarithm: the formula, with the published entries that sit one or more below it.
tablog = [0, 1455, 2866, 4236, 5568, 6863, 8124, 9352, 10549, 11716, 12855, 13967, 15054,
          16117, 17156, 18172, 19167, 20142, 21097, 22033, 22951, 23852, 24735, 25603,
          26455, 27291, 28113, 28922, 29716, 30497, 31266, 32023, 32767]

cos64 = [q(32768 * math.cos(i * math.pi / 64)) for i in range(65)]
cos_full = cos64[:]          # entry 0 = 32768 for the slope arithmetic
cos64[0] = 32767
slope = [q(2 ** 20 / (cos_full[i + 1] - cos_full[i])) for i in range(64)]
cosslope = [q(16 * 32768 * (math.cos((i + 1) * math.pi / 64) - math.cos(i * math.pi / 64))) for i in range(64)]

grid = []
for i in range(51):
    v = int(32768 * math.cos(i * math.pi / 50))
    grid.append(v)
grid[0], grid[50] = 32760, -32760
grid += [-32760, -32760]
grid60 = [int(32768 * math.cos(i * math.pi / 60)) for i in range(61)]
grid60[40] = -16384
grid60[0], grid60[60] = 32760, -32760
grid60 += [-32760, -32760]

# 1/3-resolution interpolation filter: Hamming-windowed sinc, cut-off 3600 Hz at 24 kHz,
# truncated at +-29 and zero at 30; the four leading taps are the published ones.
inter = []
for n in range(31):
    if n == 30:
        inter.append(0)
        continue
    x = 2 * math.pi * 3600 * n / 24000
    s = 1.0 if n == 0 else math.sin(x) / x
    w = 0.54 + 0.46 * math.cos(math.pi * n / 30)
    inter.append(q(29443 * s * w))
inter[0:4] = [29443, 25207, 14701, 3143]
# The documented full-scale results of the interpolation fix the sum of the later integer-phase
# taps (-1503); the windowed sinc gives -1504, so the smallest of them takes the difference.
inter[27] += -1503 - sum(inter[6:28:3])
# Likewise the fractional phases fix the sum of their taps after the first pair (-7126).
inter[29] += -7126 - sum(v for k, v in enumerate(inter) if k >= 4 and k % 3 != 0)

# ---- Stand-in trained tables (see header) ----
class Lcg:
    def __init__(self, seed):
        self.s = seed
    def next(self):
        self.s = (self.s * 1103515245 + 12345) & 0x7FFFFFFF
        return self.s / 0x7FFFFFFF

rng = Lcg(729)
mean = [2339 * (j + 1) for j in range(10)]
lspcb1 = []
for i in range(128):
    while True:
        row = [q(mean[j] + (rng.next() * 2 - 1) * 1500) for j in range(10)]
        row.sort()
        ok = row[0] >= 300 and row[9] <= 25300 and all(row[j + 1] - row[j] >= 250 for j in range(9))
        if ok:
            break
    lspcb1.append(row)
lspcb1[0] = [1486, 2168, 3751, 9074, 12134, 14300, 16900, 19200, 21800, 24100]
lspcb2 = []
for i in range(32):
    lspcb2.append([q((rng.next() * 2 - 1) * 900) for _ in range(10)])
lspcb2[0][0:5] = [-435, -815, -742, 1033, -518]

fg_sum = [[7798, 8447, 8205, 8300, 8400, 8500, 8600, 8700, 8800, 8900],
          [14585, 18333, 19772, 20000, 20200, 20400, 20600, 20800, 21000, 21200]]
fg_row0 = [[8421, 9109, 9175, 9100, 9000, 8900, 8800, 8700, 8600, 8500],
           [7733, 7880, 8188, 8100, 8000, 7900, 7800, 7700, 7600, 7500]]
fg = []
for m in range(2):
    rows = [fg_row0[m][:], [], [], []]
    weights = [0.40, 0.33, 0.27]
    for j in range(10):
        rest = 32768 - fg_sum[m][j] - fg_row0[m][j]
        rows[1].append(q(rest * weights[0]))
        rows[2].append(q(rest * weights[1]))
        rows[3].append(rest - rows[1][j] - rows[2][j])
    fg.append(rows)
fg_sum_inv = [[q(2 ** 27 / fg_sum[m][j]) for j in range(10)] for m in range(2)]
fg_sum_inv[0][0:3] = [17210, 15888, 16357]
fg_sum_inv[1][0:3] = [9202, 7320, 6788]

gbk1 = [[1, 1516], [1551, 2425], [900, 4000], [200, 5600], [2100, 8000], [3242, 9949],
        [500, 14000], [2600, 26000]]
gbk2 = [[826, 2005], [1994, 0], [5142, 592], [6100, 2400], [8000, 4800], [9100, 500],
        [10500, 3000], [11500, 1200], [13200, 3300], [14100, 1600], [15100, 4900],
        [15200, 14000], [15400, 250], [16100, 3400], [17300, 1900], [18900, 5900]]
thr1 = [10808, 13000, 19000, 32000]
thr2 = [14087, 16500, 19500, 22000, 24500, 27000, 29000, 31000]

print("// Constant tables of the G.729A codec, written by g729/tables/generate_tables.py.")
print("// Never edit by hand: change the generator and regenerate.")
print('#include "g729/tables/tables.h"')
print()
print("namespace g729 {")
print()
emit("const int16_t kLpcWindow[240]", win)
emit("const int16_t kLagWindowHigh[12]", lag_h)
emit("const int16_t kLagWindowLow[12]", lag_l)
emit("const int16_t kTabSqr[49]", tabsqr)
emit("const int16_t kTabPow[33]", tabpow)
emit("const int16_t kTabLog[33]", tablog)
emit("const int16_t kCosTable[64]", cos64[:64])
emit("const int16_t kAcosSlope[64]", slope)
emit("const int16_t kCosSlope[64]", cosslope)
emit("const int16_t kGrid50[53]", grid)
emit("const int16_t kGrid60[63]", grid60)
emit("const int16_t kInter3l[31]", inter)
out.append("const int16_t kLspCb1[128][10] = {")
for r in lspcb1:
    out.append("    {" + ", ".join(map(str, r)) + "},")
out.append("};\n")
out.append("const int16_t kLspCb2[32][10] = {")
for r in lspcb2:
    out.append("    {" + ", ".join(map(str, r)) + "},")
out.append("};\n")
out.append("const int16_t kFg[2][4][10] = {")
for m in fg:
    out.append("    {" + ", ".join("{" + ", ".join(map(str, r)) + "}" for r in m) + "},")
out.append("};\n")
out.append("const int16_t kFgSum[2][10] = {" + ", ".join("{" + ", ".join(map(str, r)) + "}" for r in fg_sum) + "};\n")
out.append("const int16_t kFgSumInv[2][10] = {" + ", ".join("{" + ", ".join(map(str, r)) + "}" for r in fg_sum_inv) + "};\n")
out.append("const int16_t kGbk1[8][2] = {" + ", ".join("{%d, %d}" % tuple(r) for r in gbk1) + "};\n")
out.append("const int16_t kGbk2[16][2] = {" + ", ".join("{%d, %d}" % tuple(r) for r in gbk2) + "};\n")
out.append("const int16_t kThr1[4] = {" + ", ".join(map(str, thr1)) + "};\n")
out.append("const int16_t kThr2[8] = {" + ", ".join(map(str, thr2)) + "};\n")
print("\n".join(out))
print("}  // namespace g729")

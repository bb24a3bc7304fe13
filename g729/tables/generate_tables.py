#!/usr/bin/env python3
"""Regenerates the formula-derived constant tables of the codec.

Run from the repository root: python3 g729/tables/generate_tables.py > g729/tables/generated_tables.cpp
The output is committed; edit this generator, never the output.

Only what is truly derived comes out of here: the 60-interval Chebyshev root-search grid of
the higher-resolution LSP conversion. Every published table (windows, cosine/slope/log/power/
square-root tables, the 50-interval grid, the interpolation filter, the trained LSP and gain
codebooks) is transcribed in published_tables.cpp.
"""
import math

out = []
def emit(decl, values, per_line=10):
    out.append(decl + " = {")
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    out.append("};")
    out.append("")

grid60 = [int(32768 * math.cos(i * math.pi / 60)) for i in range(61)]
grid60[40] = -16384
grid60[0], grid60[60] = 32760, -32760
grid60 += [-32760, -32760]

print("// Formula-derived constant tables of the codec, written by g729/tables/generate_tables.py.")
print("// Never edit by hand: change the generator and regenerate.")
print('#include "g729/tables/tables.h"')
print()
print("namespace g729 {")
print()
emit("const int16_t kGrid60[63]", grid60)
print("\n".join(out))
print("}  // namespace g729")

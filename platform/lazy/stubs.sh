#!/bin/sh
# Writes the stand-ins of one system library (see lazy_library.h) as a C++ source file:
#   stubs.sh <nm> <objdump> <library file> <identifier> <output file>
# Every function the library exports gets a hidden symbol of the same name that jumps through
# its slot; an empty slot goes through the common entry, which keeps the argument registers
# (general and vector ones, and %al of a variadic call) while the resolver fills the slot.
# x86-64 System V only: other machines link the library directly.
set -eu
nm=$1 objdump=$2 file=$3 id=$4 out=$5

soname=$("$objdump" -p "$file" | awk '$1 == "SONAME" { print $2; exit }')
[ -n "$soname" ] || { echo "stubs.sh: $file has no soname" >&2; exit 1; }

# Functions only (text, weak, indirect); a name exported in several versions once, as the
# loader's default version is the one dlsym finds. _init, _fini (and a stray main) belong to the
# library. Of a C++ library only its own (strong) functions: its weak ones are inline and
# template code that the caller's objects carry themselves.
"$nm" -D --defined-only "$file" |
  awk '$2 ~ /^[TWi]$/ && !($2 == "W" && $3 ~ /^_Z/) { sub(/@.*/, "", $3); print $3 }' |
  grep -v -x -e _init -e _fini -e main | LC_ALL=C sort -u > "$out.names"

awk -v id="$id" -v soname="$soname" -v file="$file" '
{ name[n++] = $0 }
END {
  print "// Stand-ins for the functions of " soname ", written by platform/lazy/stubs.sh from"
  print "// " file " at build time."
  print "#include <cstdint>"
  print ""
  print "#include \"platform/lazy/lazy_library.h\""
  print ""
  print "namespace {"
  print "const char kNames[] ="
  off = 0
  for (i = 0; i < n; i++) { print "    \"" name[i] "\\0\""; offset[i] = off; off += length(name[i]) + 1 }
  print "    ;"
  print "const uint32_t kOffsets[] = {"
  for (i = 0; i < n; i++) printf "%s%d,%s", (i % 12 == 0 ? "    " : ""), offset[i], (i % 12 == 11 || i == n - 1 ? "\n" : " ")
  print "};"
  print "}  // namespace"
  print ""
  print "extern \"C\" {"
  print "__attribute__((visibility(\"hidden\"))) void* vyr_lazy_slots_" id "[" n "];"
  print "__attribute__((visibility(\"hidden\"))) platform::lazy::Library vyr_lazy_library_" id "{\"" soname "\", kNames, kOffsets, vyr_lazy_slots_" id ", " n "};"
  print "}"
  print ""
  print "asm(R\"VYRLAZY("
  print "\t.pushsection .text.vyr_lazy_" id ",\"ax\",@progbits"
  for (i = 0; i < n; i++) {
    s = name[i]
    print "\t.p2align 4"
    print "\t.globl " s
    print "\t.hidden " s
    print "\t.type " s ",@function"
    print s ":"
    print "\t.cfi_startproc"
    print "\tmovq vyr_lazy_slots_" id "+" 8 * i "(%rip), %r11"
    print "\ttestq %r11, %r11"
    print "\tjz 1f"
    print "\tjmp *%r11"
    print "1:\tmovl $" i ", %r11d"
    print "\tjmp .Lvyr_lazy_enter_" id
    print "\t.cfi_endproc"
    print "\t.size " s ", .-" s
  }
  print "\t.p2align 4"
  print ".Lvyr_lazy_enter_" id ":"
  print "\t.cfi_startproc"
  print "\tpushq %rbp"
  print "\t.cfi_def_cfa_offset 16"
  print "\t.cfi_offset %rbp, -16"
  print "\tmovq %rsp, %rbp"
  print "\t.cfi_def_cfa_register %rbp"
  print "\tpushq %rdi"
  print "\tpushq %rsi"
  print "\tpushq %rdx"
  print "\tpushq %rcx"
  print "\tpushq %r8"
  print "\tpushq %r9"
  print "\tpushq %rax"
  print "\tpushq %r10"
  print "\tsubq $128, %rsp"
  for (r = 0; r < 8; r++) print "\tmovaps %xmm" r ", " 16 * r "(%rsp)"
  print "\tleaq vyr_lazy_library_" id "(%rip), %rdi"
  print "\tmovl %r11d, %esi"
  print "\tcall vyr_lazy_resolve@PLT"
  print "\tmovq %rax, %r11"
  for (r = 0; r < 8; r++) print "\tmovaps " 16 * r "(%rsp), %xmm" r
  print "\taddq $128, %rsp"
  print "\tpopq %r10"
  print "\tpopq %rax"
  print "\tpopq %r9"
  print "\tpopq %r8"
  print "\tpopq %rcx"
  print "\tpopq %rdx"
  print "\tpopq %rsi"
  print "\tpopq %rdi"
  print "\tpopq %rbp"
  print "\t.cfi_def_cfa %rsp, 8"
  print "\tjmp *%r11"
  print "\t.cfi_endproc"
  print "\t.popsection"
  print ")VYRLAZY\");"
}' "$out.names" > "$out.tmp"
rm -f "$out.names"
mv "$out.tmp" "$out"

#!/usr/bin/env python3
"""Makes a manual page (roff, man(7) macros) from a part of the README's command-line section.

The README is the one source: its "## Command line" section holds one "### <program>" part per
program, written in a small subset of Markdown that reads well as it is:

  `<program>` - <one line on what it is>          the NAME line
      <program> [OPTION]... ARGS                  indented lines: the SYNOPSIS (first block),
                                                  later blocks are shown as examples
  paragraphs                                      the DESCRIPTION, or their section's text
  #### Title                                      a section of the page (TITLE)
  - `term`, `term`: text                          a tagged paragraph (.TP) per item
  - text                                          a bullet

Inline `code` becomes bold, *words* italic, [text](link) its text.

  manual_page.py README.md <program> <version> <out.1>
"""

import re
import sys


def escape(text):
    """Roff text: backslashes escaped, hyphens as minus signs where options are written."""
    return text.replace("\\", "\\e")


def inline(text):
    text = escape(text)
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)

    def code(m):
        return "\\fB" + m.group(1).replace("-", "\\-") + "\\fR"

    text = re.sub(r"`([^`]+)`", code, text)
    text = re.sub(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])", r"\\fI\1\\fR", text)
    return text


def line_out(text):
    """A text line that roff must not take for a request."""
    if text.startswith(".") or text.startswith("'"):
        return "\\&" + text
    return text


def section_of(readme, program):
    lines = readme.splitlines()
    try:
        start = lines.index("## Command line")
    except ValueError:
        sys.exit("manual_page.py: the README has no \"## Command line\" section")
    part = None
    out = []
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if line.startswith("### "):
            if part is not None:
                break
            if line[4:].strip() == program:
                part = True
            continue
        if part:
            out.append(line)
    if not out:
        sys.exit("manual_page.py: the command-line section has no part \"### %s\"" % program)
    return out


def blocks(lines):
    """Paragraphs, code blocks, headings and list items, in order."""
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
            continue
        if line.startswith("#### "):
            yield ("heading", line[5:].strip())
            i += 1
        elif line.startswith("    "):
            code = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                code.append(lines[i][4:])
                i += 1
            while code and not code[-1].strip():
                code.pop()
            yield ("code", code)
        elif line.startswith("- "):
            item = [line[2:]]
            i += 1
            while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
                item.append(lines[i].strip())
                i += 1
            yield ("item", " ".join(item))
        else:
            para = []
            while (i < len(lines) and lines[i].strip() and not lines[i].startswith("#### ")
                   and not lines[i].startswith("- ") and not lines[i].startswith("    ")):
                para.append(lines[i].strip())
                i += 1
            yield ("para", " ".join(para))


def page(program, version, lines):
    out = ['.TH %s 1 "" "%s %s" "User Commands"' % (program.upper(), program, version)]
    parts = list(blocks(lines))
    if not parts or parts[0][0] != "para" or " - " not in parts[0][1]:
        sys.exit("manual_page.py: the part of %s must begin with \"`%s` - what it is\"" % (program, program))
    summary = parts[0][1].split(" - ", 1)[1]
    out += [".SH NAME", "%s \\- %s" % (program, escape(summary))]
    rest = parts[1:]
    if rest and rest[0][0] == "code":
        out.append(".SH SYNOPSIS")
        for n, text in enumerate(rest[0][1]):
            if n:
                out.append(".br")
            out.append(line_out(escape(text.strip()).replace("-", "\\-")))
        rest = rest[1:]
    out.append(".SH DESCRIPTION")
    fresh = True
    for kind, value in rest:
        if kind == "heading":
            out.append(".SH " + escape(value.upper()))
            fresh = True
        elif kind == "para":
            if not fresh:
                out.append(".PP")
            out.append(line_out(inline(value)))
            fresh = False
        elif kind == "code":
            out += [".PP", ".RS 4", ".nf"]
            out += [line_out(escape(text)) for text in value]
            out += [".fi", ".RE"]
            fresh = False
        elif kind == "item":
            m = re.match(r"((?:`[^`]+`(?:, )?)+): (.*)$", value)
            if m:
                out += [".TP", line_out(inline(m.group(1))), line_out(inline(m.group(2)))]
            else:
                out += [".IP \\(bu 2", line_out(inline(value))]
            fresh = False
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: manual_page.py README.md <program> <version> <out.1>")
    readme, program, version, target = sys.argv[1:]
    with open(readme, encoding="utf-8") as f:
        text = page(program, version, section_of(f.read(), program))
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()

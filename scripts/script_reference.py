#!/usr/bin/env python3
"""Keeps the reference of the script objects (docs/) in step with the container's member tables.

The members come from `vyrcc-members` (built beside `vyrcc`), one line each:
"object<TAB>member<TAB>kind<TAB>dispid" (an object with no member of its own: one line with an
empty member). Each object has a page, docs/script-objects/<object>.md: a header
written by hand (what the object is, an example), then "## Members" with one "### `member`"
entry per member, or one entry for members that go together ("### `a`, `b`"). docs/README.md indexes the pages.

  script_reference.py --members build/test/app/vyrcc-members           check: exit 1 on a difference
  script_reference.py --members build/test/app/vyrcc-members --update  add missing entries (as
                                                                        stubs to describe), drop
                                                                        entries naming no member
--listing FILE reads a saved listing instead of running the tool.
"""

import argparse
import os
import re
import subprocess
import sys
from collections import OrderedDict

ENTRY = re.compile(r"^### (`[^`]+`(?:, `[^`]+`)*)\s*$")
MEMBERS_HEADING = "## Members"
INDEX_BEGIN = "<!-- objects: kept by scripts/script_reference.py -->"
INDEX_END = "<!-- end of objects -->"


def read_listing(args):
    if args.listing:
        with open(args.listing, encoding="utf-8") as f:
            text = f.read()
    else:
        run = subprocess.run([args.members], capture_output=True, text=True, check=False)
        if run.returncode != 0:
            sys.stderr.write(run.stderr)
            sys.exit("script_reference: %s failed (%d)" % (args.members, run.returncode))
        text = run.stdout
    objects = OrderedDict()
    for line in text.splitlines():
        parts = line.split("\t")
        if len(parts) < 3:
            continue
        members = objects.setdefault(parts[0], OrderedDict())
        if parts[1]:
            members.setdefault(parts[1], parts[2])
    return objects


def parse_page(path):
    """The header (text before the member list) and the entries: name -> (names of its entry,
    body text)."""
    if not os.path.exists(path):
        return None, OrderedDict()
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    header, entries, name, body = [], OrderedDict(), None, []
    in_members = False
    for line in lines:
        if not in_members:
            if line.strip() == MEMBERS_HEADING:
                in_members = True
            else:
                header.append(line)
            continue
        m = ENTRY.match(line)
        if m:
            keep(name, body, entries)
            name, body = tuple(re.findall(r"`([^`]+)`", m.group(1))), []
        elif name is not None:
            body.append(line)
    keep(name, body, entries)
    return "\n".join(header).rstrip("\n"), entries


def keep(names, body, entries):
    if names is None:
        return
    text = "\n".join(body).strip("\n")
    for n in names:
        entries[n] = (names, text)


def stub(kind):
    what = {"method": "Method", "property": "Property"}.get(kind, "Member")
    return "%s. Arguments and answer: not described yet." % what


def default_header(obj):
    return ("# %s\n\nThe `%s` script object.\n\n## Example\n\n```js\n// not written yet\n```" % (obj, obj))


def write_page(path, obj, header, entries, members):
    out = [header if header else default_header(obj), "", MEMBERS_HEADING, ""]
    written = set()
    for name, kind in sorted(members.items(), key=lambda item: item[0].lower()):
        if name in written:
            continue
        names, text = entries.get(name, ((name,), ""))
        names = [n for n in names if n in members and n not in written] or [name]
        written.update(names)
        out.append("### " + ", ".join("`%s`" % n for n in names))
        out.append("")
        out.append(text or stub(kind))
        out.append("")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def index_text(objects):
    rows = ["| object | members |", "|---|---|"]
    for obj in sorted(objects, key=str.lower):
        rows.append("| [`%s`](script-objects/%s.md) | %d |" % (obj, obj, len(objects[obj])))
    return "\n".join(rows)


def update_index(path, objects):
    text = ""
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            text = f.read()
    block = INDEX_BEGIN + "\n" + index_text(objects) + "\n" + INDEX_END
    if INDEX_BEGIN in text and INDEX_END in text:
        start = text.index(INDEX_BEGIN)
        end = text.index(INDEX_END) + len(INDEX_END)
        text = text[:start] + block + text[end:]
    else:
        text = "# Script objects\n\n" + block + "\n"
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--members", help="the vyrcc-members executable")
    parser.add_argument("--listing", help="a saved listing of vyrcc-members")
    parser.add_argument("--docs", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs"))
    parser.add_argument("--update", action="store_true", help="bring docs/ in step instead of checking")
    args = parser.parse_args()
    if not args.members and not args.listing:
        parser.error("give --members or --listing")
    objects = read_listing(args)
    if not objects:
        sys.exit("script_reference: the listing names no object")
    pages = os.path.join(args.docs, "script-objects")
    problems = []
    for obj, members in objects.items():
        path = os.path.join(pages, obj + ".md")
        header, entries = parse_page(path)
        missing = [m for m in members if m not in entries]
        stale = [e for e in entries if e not in members]
        problems += ["%s: no entry for member %s" % (obj, m) for m in missing]
        problems += ["%s: entry %s names no member" % (obj, e) for e in stale]
        if header is None:
            problems.append("%s: no page %s" % (obj, path))
        if args.update and (missing or stale or header is None):
            os.makedirs(pages, exist_ok=True)
            write_page(path, obj, header, entries, members)
    if os.path.isdir(pages):
        for name in sorted(os.listdir(pages)):
            if name.endswith(".md") and name[:-3] not in objects:
                problems.append("%s: page of no object" % name)
                if args.update:
                    os.remove(os.path.join(pages, name))
    index = os.path.join(args.docs, "README.md")
    if args.update:
        update_index(index, objects)
    elif not os.path.exists(index) or index_text(objects) not in open(index, encoding="utf-8").read():
        problems.append("README.md: the index of objects is not in step")
    for p in problems:
        print(p)
    if args.update:
        print("script_reference: docs/ in step (%d changes)" % len(problems))
        return 0
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Fails when an #include of the system's code runs against its layers.

The daemon's folders stand in layers, each calling only those below it
(docs/DEVELOPING.md, Layers):

  6  core/                  start-up, main loop, threads, children, files, ...
  5  comtab/ power/ alarms/ audio/ persist/ links/ timing/
                            the subsystems, with their configuration hooks
  4  hw/                    the drivers, with the board facts they decode
                            (FPGA status, option bits, input routing) and
                            their configuration hooks
  3  Config/                system image, key table engine, apply/save cycle,
                            the key rows and their generated accessors
  2  base/                  logs, locks, time base, CRC-32, ring buffer,
                            the DbPool publish layer, ...
  1  platform/              the seam; platform/host/ also starts sim/
  0  ids/                   the catalogue of named ids: constants only

Checked rules (a project include is one whose first folder is a folder of
the tree, or a path relative to the including file, in quotes or angle
brackets):
  - a file includes only its own layer and the layers below it: a driver
    of hw/ knows nothing of the subsystems that use it, which read what it
    decodes or register at start-up to hear of it;
  - within the subsystems, links/ and alarms/ do not include each other
    (each reaches the other through services registered at start-up);
  - Config/ includes no region's hand-written header
    (Config/keys/<region>.h beside a Config/keys/<region>.def): a region's
    hooks live with the subsystem they drive, and the rows name them by
    declaration in the region's accessor header;
  - display/ (lumiro, a program of its own) includes only display/,
    platform/ and ids/;
  - only platform/host/ includes sim/;
  - comtab/commandManager.h, the command manager that runs the queued
    commands, is included only from comtab/ and core/: the other folders
    queue and read commands through base/commandQueue.h.
An include against these rules that stands for a reason is listed by name
in ALLOWED below; the check prints how many there are and fails on any
other. A stand-in pending/<folder>/<file> is checked as <folder>/<file>, the
file it stands for. Tests, testing/, sim/, tools/ and bench/ are not
checked.

Usage: checkLayers.py [root]     (exit 1 and one line per finding on a fault)
"""
import os
import posixpath
import re
import sys

SKIP_DIRS = ("testing/", "sim/", "tools/", "bench/", "docs/", "kmod/")
SOURCE_EXT = (".cpp", ".h", ".hpp", ".cc", ".def", ".inc")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]([^>"]+)[>"]', re.M)

LAYER = {
    "ids": 0,
    "platform": 1,
    "base": 2,
    "Config": 3,
    "hw": 4,
    "comtab": 5, "power": 5, "alarms": 5, "audio": 5,
    "persist": 5, "links": 5, "timing": 5,
    "core": 6,
}
# Pairs of subsystems where the first may not include the second.
APART = {("links", "alarms"), ("alarms", "links")}

# (including file, included file): reason. Each is an include against the
# rules above that is kept on purpose.
ALLOWED = {
}


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        rel_dir = "" if rel_dir == "." else rel_dir + "/"
        dirnames[:] = [d for d in dirnames
                       if not d.startswith((".", "build")) and d not in ("tests", "fuzz")
                       and not (rel_dir + d + "/").startswith(SKIP_DIRS)]
        for name in filenames:
            if name.endswith(SOURCE_EXT):
                yield rel_dir + name


def checked_as(path):
    """The path whose rules apply: a stand-in is checked as its final file."""
    if path.startswith("pending/") and path.count("/") >= 2:
        return path[len("pending/"):]
    return path


def region_header(root, target):
    """True for Config/keys/<region>.h, the hand-written header of a region."""
    if not (target.startswith("Config/keys/") and target.endswith(".h")):
        return False
    return os.path.exists(os.path.join(root, target[:-2] + ".def"))


def fault(root, path, target):
    """Why path may not include target, or None."""
    src, dst = path.split("/")[0], target.split("/")[0]
    if src == "display":
        return None if dst in ("display", "platform", "ids") else "display/ includes only display/, platform/ and ids/"
    if dst == "sim":
        return None if path.startswith("platform/host/") else "only platform/host/ includes sim/"
    if dst in ("testing", "display"):
        return f"{dst}/ is not part of the daemon"
    if src not in LAYER or dst not in LAYER:
        return None
    if LAYER[dst] > LAYER[src]:
        return f"calls up from layer {src}/ to {dst}/"
    if (src, dst) in APART:
        return f"{src}/ does not include {dst}/"
    if src == "Config" and region_header(root, target):
        return "a region's hooks header belongs to its owner"
    return None


# Headers that only some folders include: header -> (folders, reason).
INCLUDED_ONLY_FROM = {
    "comtab/commandManager.h": (("comtab", "core"),
                                "commands are queued and read through base/commandQueue.h"),
}


def only_from(path, target):
    """Why path may not include target, a header kept to some folders, or None."""
    if target not in INCLUDED_ONLY_FROM:
        return None
    folders, why = INCLUDED_ONLY_FROM[target]
    if path.split("/")[0] in folders:
        return None
    return f"only {' and '.join(f + '/' for f in folders)} include {target}: {why}"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    top = {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))}
    faults = []
    kept = set()
    for rel in sorted(source_files(root)):
        path = checked_as(rel)
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            target = m.group(1)
            if target.split("/")[0] not in top:
                # A path relative to the file is checked as the file it
                # names; anything else is a system header.
                if not os.path.exists(os.path.join(root, os.path.dirname(rel), target)):
                    continue
                target = posixpath.normpath(posixpath.join(posixpath.dirname(path), target))
            why = fault(root, path, target) or only_from(path, target)
            if why is None:
                continue
            if (path, target) in ALLOWED:
                kept.add((path, target))
                continue
            line = text.count("\n", 0, m.start()) + 1
            faults.append(f"{rel}:{line}: includes {target}: {why}")
    for f in faults:
        print(f)
    for stale in sorted(set(ALLOWED) - kept):
        print(f"checkLayers: {stale[0]} no longer includes {stale[1]}: take it out of ALLOWED")
    print(f"checkLayers: {len(kept)} include(s) against the layers kept by name (ALLOWED)")
    if faults or set(ALLOWED) - kept:
        print(f"checkLayers: {len(faults)} include(s) against the layers; see docs/DEVELOPING.md, Layers",
              file=sys.stderr)
        return 1
    print("checkLayers: every other include of the system's code keeps to its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The facts the table generators read: one JSON file per generator in
tools/data/ (names, numbers, widths, ranges and the texts the system prints),
and where the generated files go.

Every generator is run as `genX.py [output root]`: it reads
tools/data/<name>.json (and, for some, the committed key rows under
Config/keys/ of this repository) and writes its files under the output root,
by default this repository. tools/regenerate.py runs them all and, with
--check, compares what they write with what is committed.
"""
import json
import os
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
DATA = os.path.join(ROOT, "tools", "data")


def load(name):
    """The facts of tools/data/<name>.json."""
    with open(os.path.join(DATA, name + ".json"), encoding="utf-8") as f:
        return json.load(f)


def out_root():
    """Where this run writes: the first argument, or this repository."""
    return sys.argv[1] if len(sys.argv) > 1 else ROOT


def write(path, text):
    """Writes text to path under the output root, making its folders."""
    full = os.path.join(out_root(), path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


def db_cells():
    """The DbPool cells of tools/data/dbPoolCells.json: {name: [(section, index), ...]}, one pair for a
    single cell, `count` pairs for a run (stepping the index, or the section when `step` is "section")."""
    out = {}
    for c in load("dbPoolCells")["cells"]:
        n = c.get("count", 1)
        by_section = c.get("step") == "section"
        out[c["name"]] = [(c["section"] + k, c["index"]) if by_section else (c["section"], c["index"] + k)
                          for k in range(n)]
    return out


def cell_ref(ref):
    """The C++ DbCell expression and the (section, index) of a cell named in a data file: "NAME" for a
    single cell of the catalogue, "NAME[k]" for cell k of a run."""
    cells = db_cells()
    name, _, k = ref.partition("[")
    pairs = cells[name]
    entry = next(c for c in load("dbPoolCells")["cells"] if c["name"] == name)
    if "count" in entry:
        k = int(k.rstrip("]"))
        return "CELL_%s[%d]" % (name, k), pairs[k]
    assert not k, ref
    return "CELL_" + name, pairs[0]

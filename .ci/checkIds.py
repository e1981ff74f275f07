#!/usr/bin/env python3
"""Fails when an alarm id, event bit, power-table word, COMTAB result code or
catalogued DbPool cell is written as a bare number where the system's code
names it.

The catalogue in ids/ names every alarm id (AlarmId), EventBitmap and
AmpEventBitmap bit (EventId, AmpEventId) and power-table word
(PowerTableWord) and COMTAB result code. Checked here: the id argument of
the alarm table, event bitmap and power-table accessors must not be a number
literal, nor a non-zero result the write handlers return. A DbPool cell of
the catalogue (ids/dbPoolCells.h, from tools/data/dbPoolCells.json) must not
be a pair of number literals (section, index) in a DbPool access: the
daemon's cell accessors and key-row cells, lumiro's element keys
(section << 8 | index) and element writes. tools/, bench/, ids/ and
generated tables are not checked.

The tests (every <folder>/tests/, testing/ and sim/) are checked with the
same accessors: an alarm id, event bit or power-table word that the
catalogue names is written by its name, and so is a COMTAB result code a
test expects of a COMTAB write or read. Numbers the catalogue does not name
(ids beyond a table, unused bits) stay numbers: tests address the tables'
bounds with them.

A DbPool cell of the catalogue is named in the tests too: it must not be
two number literals (section, index) as the first arguments of a call whose
name holds "cell" or "Cell" (the daemon's accessors, the tests' readers
cell, cellOf, cellS, cellFromOtherProcess), nor a brace pair {section,
index} on a line that names DbCell or readDbPoolCellsInChild. The tests'
readers take the catalogue's name: cell(CELL_TX_FWD_DBM). Cells the
catalogue does not name stay numbers; base/tests/dbPoolTest.cpp, the test of
the grid's addressing, is not checked for cells.

Usage: checkIds.py [root]     (exit 1 and one line per finding on a fault)
"""
import json
import os
import re
import sys

SKIP_DIRS = ("testing/", "sim/", "tools/", "bench/", "docs/", "ids/", "kmod/")
SOURCE_EXT = (".cpp", ".h", ".def")

# (what the id is, call whose id argument follows the open parenthesis and
# any arguments before it)
ARG = r"\s*(\d+)u?\s*[,)+\-]"
CHECKS = [
    ("alarm id", re.compile(r"\b(?:(?:set|get)Alarm(?:Input|State|Field\d)|alarmRow|alarmText)\(\s*\*?" + ARG[3:])),
    ("event bit", re.compile(r"\b(?:getEventBit|getStatusBit[ABC])\(" + ARG)),
    ("event bit", re.compile(r"\b(?:setEventBit|setStatusBit[ABC]|setEventAndDelayed)\([^;]*?,\s*(\d+)u?\s*[)+\-]")),
    ("power-table word", re.compile(r"\b(?:get|set)PowerTableWord\(" + ARG)),
]
# DbPool accesses whose first two arguments are a cell (section, index).
PAIR = r"\(\s*(\d+)u?\s*,\s*(\d+)u?\s*[,)]"
CELL_ACCESS = [
    re.compile(r"\b(?:setDbAreaCell|readDbAreaCell|getDbAreaCell|setDbAreaByte|cell|kId)" + PAIR),
    re.compile(r"\b(\d+)u?\s*<<\s*8\s*\|\s*(\d+)u?\b"),
    re.compile(r"\b(?:writeDbString|writeDbByte|readDbElement)\(\s*\w+\s*,\s*(\d+)u?\s*,\s*(\d+)u?\s*[,)]"),
]
# lumiro's element writes of its settings pages: send(section, index, value).
DISPLAY_SEND = re.compile(r"\bsend" + PAIR)


# Ids chosen by a condition (`cond ? EVENT_A : EVENT_B`): every branch of a
# conditional id argument must be a name too. (what, call, which argument)
COMPUTED_ID_CALLS = [
    ("alarm id", re.compile(r"\b(?:(?:set|get)Alarm(?:Input|State|Field\d)|alarmRow|alarmText)\("), 0),
    ("event bit", re.compile(r"\b(?:getEventBit|getStatusBit[ABC])\("), 0),
    ("event bit", re.compile(r"\b(?:setEventBit|setStatusBit[ABC]|setEventAndDelayed)\("), -1),
    ("power-table word", re.compile(r"\b(?:get|set)PowerTableWord\("), 0),
]
LITERAL = re.compile(r"\(?\s*(\d+)u?\s*\)?")


def call_arguments(code, start):
    """The arguments of the call whose '(' ends at `start`; None when the
    call goes on past the line."""
    args, depth, cur = [], 0, ""
    for ch in code[start:]:
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                return args + [cur]
            depth -= 1
        elif ch == "," and depth == 0:
            args.append(cur)
            cur = ""
            continue
        cur += ch
    return None


def conditional_literals(arg):
    """The number literals among the branches of a conditional expression."""
    depth, ask = 0, -1
    for i, ch in enumerate(arg):
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif depth == 0 and ch == "?" and ask < 0:
            ask = i
        elif depth == 0 and ch == ":" and ask >= 0:
            found = []
            for branch in (arg[ask + 1:i].strip(), arg[i + 1:].strip()):
                m = LITERAL.fullmatch(branch)
                if m:
                    found.append(m.group(1))
                elif "?" in branch:
                    inner = branch[1:-1] if branch.startswith("(") and branch.endswith(")") else branch
                    found += conditional_literals(inner)
            return found
    return []


def computed_id_faults(path, n, line, code):
    """Findings of ids chosen by a condition between number literals."""
    faults = []
    for what, call, which in COMPUTED_ID_CALLS:
        for m in call.finditer(code):
            args = call_arguments(code, m.end())
            if not args:
                continue
            for number in conditional_literals(args[which]):
                faults.append("%s:%d: %s %s written as a number: %s" % (path, n, what, number, line.strip()))
    return faults


def catalogued_cells(root):
    """(section, index) -> name of every cell of the catalogue."""
    with open(os.path.join(root, "tools", "data", "dbPoolCells.json"), encoding="utf-8") as f:
        entries = json.load(f)["cells"]
    cells = {}
    for c in entries:
        for k in range(c.get("count", 1)):
            at = (c["section"] + k, c["index"]) if c.get("step") == "section" else (c["section"], c["index"] + k)
            cells[at] = "CELL_" + c["name"] + ("[%d]" % k if "count" in c else "")
    return cells


# Files whose results are COMTAB result codes: a non-zero code is returned by
# its name.
RESULT_FILES = ("comtab/writeHandlers.cpp", "alarms/logicaTxConfig.cpp")
RESULT = re.compile(r"\breturn\s+([1-9]\d*)u?\s*;")


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        rel_dir = "" if rel_dir == "." else rel_dir + "/"
        dirnames[:] = [d for d in dirnames
                       if not d.startswith((".", "build")) and d not in ("tests", "gen")
                       and not (rel_dir + d + "/").startswith(SKIP_DIRS)]
        for name in filenames:
            if name.endswith(SOURCE_EXT):
                yield rel_dir + name


def catalogued_ids(root):
    """enum name -> {number: name} of every enum of ids/alarmIds.h and
    ids/powerTableWords.h, and "ComtabResult" -> the COMTAB result codes."""
    ids = {}
    for header in ("alarmIds.h", "powerTableWords.h"):
        enum = None
        with open(os.path.join(root, "ids", header), encoding="utf-8") as f:
            for line in f:
                m = re.match(r"enum (\w+)", line)
                if m:
                    enum = ids.setdefault(m.group(1), {})
                m = re.match(r"\s*(\w+) = (\d+),", line)
                if m and enum is not None:
                    enum.setdefault(int(m.group(2)), m.group(1))
    codes = ids.setdefault("ComtabResult", {})
    with open(os.path.join(root, "ids", "comtabResults.h"), encoding="utf-8") as f:
        for m in re.finditer(r"constexpr uint32_t (COMTAB_\w+) = (\d+);", f.read()):
            codes.setdefault(int(m.group(2)), m.group(1))
    return ids


# In a test: a call whose name holds "cell" with a cell (section, index) as
# its first arguments, and a cell as a brace pair in a list of DbCells or of
# cells read from another process.
TEST_CELL_CALL = re.compile(r"\b\w*[cC]ell\w*" + PAIR)
TEST_CELL_PAIR = re.compile(r"\{\s*(\d+)u?\s*,\s*(\d+)u?\s*\}")
TEST_CELL_PAIR_LINE = re.compile(r"\b(?:DbCell|readDbPoolCellsInChild)\b")
# The test of the grid's addressing: there a cell is a position.
GRID_TESTS = ("base/tests/dbPoolTest.cpp",)

# The tests of the bitmaps' own addressing (bit n is byte (n - 1) / 8): there
# a bit is a position, not the event it carries.
TABLE_TESTS = ("Config/tests/eventBitmapsTest.cpp",)
# The tests' own readers of the published bitmaps: the EventBitmap bit n of
# cells (4, 1..4) and the AmpEventBitmap bit n of cell (40, 44); and the
# other name of setAlarmInput.
TEST_CHECKS = [
    ("event bit", re.compile(r"\b(?:eventCell|eventBit|ampCell)\(" + ARG)),
    ("alarm id", re.compile(r"\bAlarmInputTable\(" + ARG)),
]
# A test's expectation of a COMTAB write's or read's result (and of the
# writes that answer with a COMTAB code: the table-3 word, a link's table
# responder, a unit slot's element, a DIPC client's element).
TEST_RESULT = re.compile(r"\b(?:EXPECT|ASSERT)_(?:EQ|NE)\(\s*\(?\s*(?:COMTAB_(?:Write|Refuse)\w*|LogicaTx_WriteTable3Word"
                         r"|TR_WriteElement|RF_DETEC_Write|AMP_FM_Write|(?:\w+\{[^}]*\}\.|\w+\.)?writeElement)"
                         r"\([^;]*?\)\)?,\s*(\d+)u?\s*\)")


def test_files(root):
    """The test programs' sources and their support: <folder>/tests/,
    testing/ and sim/."""
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        rel_dir = "" if rel_dir == "." else rel_dir + "/"
        dirnames[:] = [d for d in dirnames if not d.startswith((".", "build")) and d != "gen"]
        if "/tests/" in "/" + rel_dir or rel_dir.startswith(("testing/", "sim/")):
            for name in filenames:
                if name.endswith(SOURCE_EXT) and rel_dir + name not in TABLE_TESTS:
                    yield rel_dir + name


def test_id_kind(call, what):
    """The enum that names the id argument of `call` in a test, or None."""
    if what == "alarm id":
        return "AlarmId"
    if what == "power-table word":
        return "PowerTableWord"
    if "StatusBitB" in call or call.startswith("ampCell"):
        return "AmpEventId"
    if "StatusBitC" in call:
        return None  # SmsEventBitmap: no names
    return "EventId"


def check_tests(root):
    """Findings in the tests: a catalogued number written bare."""
    faults = []
    ids = catalogued_ids(root)
    cells = catalogued_cells(root)
    for path in sorted(test_files(root)):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for n, line in enumerate(f, 1):
                code = line.split("//")[0]
                found = []
                for what, pattern in CHECKS + TEST_CHECKS:
                    for m in pattern.finditer(code):
                        found.append((what, test_id_kind(m.group(0), what), m))
                for m in TEST_RESULT.finditer(code):
                    found.append(("COMTAB result code", "ComtabResult", m))
                for what, kind, m in found:
                    name = ids.get(kind, {}).get(int(m.group(1)))
                    if name:
                        faults.append("%s:%d: %s %s written as a number (%s): %s"
                                      % (path, n, what, m.group(1), name, line.strip()))
                if path in GRID_TESTS:
                    continue
                pairs = list(TEST_CELL_CALL.finditer(code))
                if TEST_CELL_PAIR_LINE.search(code):
                    pairs += TEST_CELL_PAIR.finditer(code)
                for m in pairs:
                    at = (int(m.group(1)), int(m.group(2)))
                    if at in cells:
                        faults.append("%s:%d: DbPool cell %s written as numbers (%d, %d): %s"
                                      % (path, n, cells[at], at[0], at[1], line.strip()))
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = []
    cells = catalogued_cells(root)
    for path in sorted(source_files(root)):
        access = CELL_ACCESS + ([DISPLAY_SEND] if path.startswith("display/") else [])
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for n, line in enumerate(f, 1):
                code = line.split("//")[0]
                for what, pattern in CHECKS:
                    for m in pattern.finditer(code):
                        faults.append("%s:%d: %s %s written as a number: %s"
                                      % (path, n, what, m.group(1), line.strip()))
                for pattern in access:
                    for m in pattern.finditer(code):
                        at = (int(m.group(1)), int(m.group(2)))
                        if at in cells:
                            faults.append("%s:%d: DbPool cell %s written as numbers (%d, %d): %s"
                                          % (path, n, cells[at], at[0], at[1], line.strip()))
                faults += computed_id_faults(path, n, line, code)
                if path in RESULT_FILES:
                    for m in RESULT.finditer(code):
                        faults.append("%s:%d: COMTAB result code %s written as a number: %s"
                                      % (path, n, m.group(1), line.strip()))
    faults += check_tests(root)
    for fault in faults:
        print(fault)
    if faults:
        sys.exit(1)
    print("checkIds: every alarm id, event bit, power-table word, COMTAB result code and catalogued DbPool cell"
          " is named, and the tests name the catalogued ids")


if __name__ == "__main__":
    main()

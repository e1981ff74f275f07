#!/usr/bin/env python3
"""Runs every table generator of tools/ on the data of tools/data/.

Usage: regenerate.py          writes the generated files into this repository
       regenerate.py --check  writes them into a temporary folder and fails,
                              naming the files, where one differs from the
                              committed file
"""
import filecmp
import os
import subprocess
import sys
import tempfile

import tabledata

GENERATORS = [
    "genPowerRows.py", "genAlarmTable.py", "genApEqReference.py", "genApPresets.py", "genCommandCells.py",
    "genCplEvents.py", "genEthSwitchTables.py", "genFrameFields.py", "genGpsTables.py", "genGsmTables.py",
    "genInputRouting.py", "genIoExpanderInit.py", "genMorseTable.py", "genRdsMecMap.py", "genTunBpfDefaults.py",
    "genRfTables.py", "genDisplayTables.py", "genFonts.py", "genWriteRows.py", "genLinkTables.py",
    "genDbPoolCells.py",
]


def run_all(out):
    for g in GENERATORS:
        subprocess.run([sys.executable, os.path.join(tabledata.ROOT, "tools", g), out], check=True,
                       stdout=subprocess.DEVNULL)


def main():
    if sys.argv[1:] != ["--check"]:
        run_all(tabledata.ROOT)
        return
    with tempfile.TemporaryDirectory() as tmp:
        run_all(tmp)
        differ = []
        for folder, _, files in os.walk(tmp):
            for name in files:
                rel = os.path.relpath(os.path.join(folder, name), tmp)
                committed = os.path.join(tabledata.ROOT, rel)
                if not os.path.exists(committed) or not filecmp.cmp(os.path.join(tmp, rel), committed, shallow=False):
                    differ.append(rel)
        if differ:
            sys.exit("generated files that differ from the data of tools/data/: " + " ".join(sorted(differ)))
        print("generated tables match tools/data/")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Builds the source-like corpus of the bundle benchmark: copies of the
regular files under SOURCE (C and C++ headers), in sorted order, until TOTAL
bytes are reached. Deterministic for a given SOURCE tree; nothing is fetched.
Usage: make_corpus.py SOURCE TARGET TOTAL"""
import os
import shutil
import sys


def main():
    source, target, total = sys.argv[1], sys.argv[2], int(sys.argv[3])
    copied = 0
    for directory, subdirectories, files in os.walk(source):
        subdirectories.sort()
        for name in sorted(files):
            path = os.path.join(directory, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            destination = os.path.join(target, os.path.relpath(path, source))
            os.makedirs(os.path.dirname(destination), exist_ok=True)
            shutil.copyfile(path, destination)
            copied += os.path.getsize(path)
            if copied >= total:
                return


if __name__ == "__main__":
    main()

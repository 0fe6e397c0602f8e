#!/usr/bin/env python3
"""Fails when a file includes a header of a library its target does not link.

Reads the manifest cmake/include_check.cmake writes (one target a line) and the
#include "..." lines of the tree. A header belongs to the library whose folder
holds it (detail/ included); a file belonging to no library (a test's helper,
a fuzz target) is checked on behalf of each target that reaches it. A target
may include headers of itself and of the libraries it links, following their
public links; a private header only from its own library and from test,
benchmark and fuzz programs that link that library.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
TEST_FOLDERS = ("tests", "bench", "fuzz")


def split(field):
    return [item for item in field.split(",") if item]


def read_manifest(path):
    targets = {}
    with open(path) as manifest:
        for line in manifest.read().splitlines():
            name, kind, source_dir, library_dir, private, sources, links, interface = line.split("\t")
            targets[name] = {
                "kind": kind,
                "source_dir": source_dir,
                "library_dir": library_dir,
                "private": {os.path.join(library_dir, header) for header in split(private)},
                "sources": [os.path.join(source_dir, s) for s in split(sources)],
                "links": [link for link in split(links) if not link.startswith("$<")],
                # A static library's private links reach its users as
                # $<LINK_ONLY:...>: linked, but not part of its interface.
                "interface": [link for link in split(interface) if not link.startswith("$<")],
            }
    return targets


def include_rights(name, targets):
    """The libraries whose headers `name` may include."""
    target = targets[name]
    direct = target["interface"] if target["kind"] == "INTERFACE_LIBRARY" else target["links"]
    reached, pending = {name}, list(direct)
    while pending:
        link = pending.pop()
        if link in reached or link not in targets:
            continue
        reached.add(link)
        pending.extend(targets[link]["interface"])
    return reached


class Tree:
    def __init__(self, root, targets):
        self.root = root
        self.owners = {t["library_dir"]: name for name, t in targets.items() if t["library_dir"]}
        self.includes = {}

    def owner(self, path):
        """The library whose folder (or its detail/ folder) holds path."""
        folder = os.path.dirname(path)
        if os.path.basename(folder) == "detail":
            folder = os.path.dirname(folder)
        return self.owners.get(folder)

    def included(self, path):
        """The files of the tree that path includes, resolved as the compiler would."""
        if path not in self.includes:
            found = []
            with open(path, errors="replace") as source:
                for text in INCLUDE.findall(source.read()):
                    for base in (os.path.dirname(path), self.root):
                        candidate = os.path.normpath(os.path.join(base, text))
                        if os.path.isfile(candidate):
                            found.append((text, candidate))
                            break
            self.includes[path] = found
        return self.includes[path]


def library_headers(folder):
    headers = []
    for sub in (folder, os.path.join(folder, "detail")):
        if os.path.isdir(sub):
            headers += [os.path.join(sub, f) for f in sorted(os.listdir(sub)) if f.endswith(".h")]
    return headers


def check_target(name, targets, tree):
    target = targets[name]
    rights = include_rights(name, targets)
    relative = os.path.relpath(target["source_dir"], tree.root)
    is_test = relative.split(os.sep)[0] in TEST_FOLDERS
    problems = []
    roots = [s for s in target["sources"] if os.path.isfile(s)]
    if target["library_dir"]:
        roots += library_headers(target["library_dir"])
    seen, pending = set(roots), list(roots)
    while pending:
        path = pending.pop()
        for text, header in tree.included(path):
            owner = tree.owner(header)
            where = os.path.relpath(path, tree.root)
            if owner is None:
                if not is_test:
                    problems.append(f"{where} includes {text}, which belongs to no library {name} links")
                    continue
            elif owner != name:
                if owner not in rights:
                    problems.append(f"{where} includes {text} of {owner}, which {name} does not link")
                elif not is_test and (header in targets[owner]["private"] or "/detail/" in header):
                    problems.append(f"{where} includes {text}, private to {owner}")
                continue  # the owner's own check covers its files
            if header not in seen:
                seen.add(header)
                pending.append(header)
    return problems


def main():
    manifest, root = sys.argv[1], os.path.abspath(sys.argv[2])
    targets = read_manifest(manifest)
    tree = Tree(root, targets)
    problems = []
    for name in sorted(targets):
        problems += check_target(name, targets, tree)
    for problem in sorted(set(problems)):
        print(f"include check: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

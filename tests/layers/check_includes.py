#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer it may not use, or outside the
platform asks which system it is built for (#ifdef _WIN32).

The layers, bottom up: base -> platform -> common -> bridge | launcher/core -> launcher/gui.
Every library shares one include root (src/), so this check is what keeps the edges one-way.
Usage: check_includes.py ROOT   (ROOT holds src/ and apps/)
"""
import pathlib
import re
import sys

# Folder of the including file -> the include prefixes it may use. The longest folder wins.
ALLOWED = {
    "src/base": ["base/"],
    "src/platform": ["base/", "platform/"],
    "src/common": ["base/", "platform/", "common/"],
    "src/bridge": ["base/", "platform/", "common/", "bridge/"],
    "src/launcher/core": ["base/", "platform/", "common/", "launcher/core/"],
    # The window reaches the operating system, files and the configuration only through the
    # launcher library.
    "src/launcher/gui": ["base/", "launcher/core/", "launcher/gui/"],
    # The window's Qt helpers know nothing of Korvane: no library, no window part.
    "src/launcher/gui/widgets": ["base/", "launcher/gui/widgets/"],
    "apps/bridge_main.cpp": ["base/", "common/", "bridge/"],
    "apps/korvanectl": ["base/", "platform/", "common/", "launcher/core/"],
    "apps/launcher_main.cpp": ["base/", "common/", "launcher/core/", "launcher/gui/"],
}
# Qt belongs to the window alone.
QT_ALLOWED = ("src/launcher/gui", "apps/launcher_main.cpp")
LAYER_PREFIXES = ("base/", "platform/", "common/", "bridge/", "launcher/")

# Each system's own code sits in the platform's posix/ and windows/ halves, chosen by CMake.
PLATFORM_TEST_ALLOWED = ("src/platform/",)
PLATFORM_TEST = re.compile(r"^\s*#\s*(?:if|ifdef|ifndef|elif)\b.*\b_WIN32\b")
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLED_QT = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z]+|Qt[A-Za-z]*/[^>]*)>")


def rule_for(rel: str):
    best = None
    for folder in ALLOWED:
        if rel == folder or rel.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = []
    paths = sorted(p for top in ("src", "apps") for p in (root / top).glob("**/*"))
    for path in paths:
        if path.suffix not in (".h", ".hpp", ".cpp", ".cc") or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        folder = rule_for(rel)
        if folder is None:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            quoted = QUOTED.match(line)
            if quoted:
                target = quoted.group(1)
                if target.startswith(LAYER_PREFIXES) and not target.startswith(
                        tuple(ALLOWED[folder])):
                    problems.append(f"{rel}:{number}: {folder} may not include \"{target}\"")
            elif ANGLED_QT.match(line) and not rel.startswith(QT_ALLOWED):
                problems.append(f"{rel}:{number}: only the window may include Qt: {line.strip()}")
            elif PLATFORM_TEST.match(line) and not rel.startswith(PLATFORM_TEST_ALLOWED):
                problems.append(f"{rel}:{number}: only the platform tells the systems apart: "
                                f"{line.strip()}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) cross a layer edge", file=sys.stderr)
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())

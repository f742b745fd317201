#!/usr/bin/env python3
"""Fails when code outside src/platform makes a path from text, or text from a path, itself.

On Windows a std::filesystem::path made from a std::string takes the bytes in the narrow code
page, and path::string() gives them back the same way: UTF-8 names (the Chinese EA files) come
out as mojibake. Only platform::path_from_utf8 and platform::path_to_utf8 convert.
What it finds: explicit paths made from anything but a plain ASCII literal or nothing
(`fs::path(text)`, `std::filesystem::path{name}`, `u8path(...)`), and `.string()` or
`.generic_string()` on anything (in this tree only paths have them). A path made implicitly
(`folder / text`) needs the compiler to see; review catches those.
Usage: check_paths.py ROOT   (ROOT holds src/ and apps/)
"""
import pathlib
import re
import sys

# Only the platform converts; tests and tools run on the build machine.
EXEMPT = ("src/platform/",)

MADE = re.compile(r"(?:std::filesystem::|\bfs::|\bfilesystem::)path\s*[({]([^)}]*)[)}]")
U8PATH = re.compile(r"\bu8path\s*\(")
TO_TEXT = re.compile(r"(?:\.|->)(string|generic_string)\s*\(\s*\)")
ASCII_LITERAL = re.compile(r'^"[\x20-\x7e]*"$')
LINE_COMMENT = re.compile(r"//.*$")


def made_from_text(line: str):
    for match in MADE.finditer(line):
        argument = match.group(1).strip()
        if argument and not ASCII_LITERAL.match(argument):
            yield match.group(0)


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = []
    files = sorted(p for top in ("src", "apps") for p in (root / top).glob("**/*"))
    for path in files:
        if path.suffix not in (".h", ".hpp", ".cpp", ".cc") or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        if rel.startswith(EXEMPT):
            continue
        for number, raw in enumerate(path.read_text(errors="replace").splitlines(), 1):
            line = LINE_COMMENT.sub("", raw)
            for found in made_from_text(line):
                problems.append(f"{rel}:{number}: path made from text: {found}")
            if U8PATH.search(line):
                problems.append(f"{rel}:{number}: path made from text: u8path")
            for found in TO_TEXT.finditer(line):
                problems.append(f"{rel}:{number}: text made from a path: {found.group(0)}")
    for problem in problems:
        print(problem)
    sys.stdout.flush()
    if problems:
        print(f"{len(problems)} conversion(s) outside platform::path_from_utf8/path_to_utf8",
              file=sys.stderr)
        return 1
    print("paths: every path and text conversion goes through the platform")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Builds the prejcl package.  The library's public header is the one place where its
constants (settings, source kinds, diagnostic kinds) and records (the line-map record, the
diagnostic) are written down; the build reads them from it into prejcl/_header.py, so that
the package holds no copy of its own.  The header is include/prejcl/prejcl.h of the source
tree this directory belongs to, or the file that PREJCL_HEADER names."""

import os
import pprint
import re
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent


def header_path():
    return Path(os.environ.get("PREJCL_HEADER") or HERE.parent / "include" / "prejcl" / "prejcl.h")


def parse_header(text):
    """The PREJCL_ constants (#define NAME NUMBER or "TEXT", and enumerators) and the fields of each
    typedef struct as (name, C type, array length or None), read from the header's text."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    constants = {}
    for name, value in re.findall(r"^\s*#define\s+(PREJCL_\w+)\s+(\d+)u?\s*$", text, flags=re.M):
        constants[name] = int(value)
    for name, value in re.findall(r'^\s*#define\s+(PREJCL_\w+)\s+"([^"\\]*)"\s*$', text, flags=re.M):
        constants[name] = value
    for body in re.findall(r"\benum\s*(?:\w+\s*)?\{(.*?)\}", text, flags=re.S):
        for name, value in re.findall(r"(PREJCL_\w+)\s*=\s*(\d+)", body):
            constants[name] = int(value)
    structs = {}
    for tag, body in re.findall(r"typedef\s+struct\s+(\w+)\s*\{(.*?)\}\s*\w+\s*;", text, flags=re.S):
        fields = []
        for decl in body.split(";"):
            decl = " ".join(decl.split())
            if not decl:
                continue
            m = re.fullmatch(r"(.*?)\s*\b(\w+)\s*(?:\[\s*(\w+)\s*\])?", decl)
            if not m:
                raise ValueError(f"{tag}: cannot read the field declaration '{decl}'")
            ctype, field, length = m.group(1).replace(" *", "*").strip(), m.group(2), m.group(3)
            if length is not None:
                length = int(length) if length.isdigit() else constants[length]
            fields.append((field, ctype, length))
        structs[tag] = fields
    return constants, structs


def generate(target):
    path = header_path()
    constants, structs = parse_header(path.read_text(encoding="utf-8"))
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text(
        "# Read from prejcl/prejcl.h when the package was built; not to be edited.\n"
        f"CONSTANTS = {pprint.pformat(constants)}\n"
        f"STRUCTS = {pprint.pformat(structs)}\n",
        encoding="utf-8",
    )


class BuildPy(build_py):
    def run(self):
        super().run()
        generate(Path(self.build_lib) / "prejcl" / "_header.py")


setup(cmdclass={"build_py": BuildPy})

#!/usr/bin/env python3
"""Expands the bundled payroll job with the prejcl package and prints the steps of the
expanded text with their programs and the data sets of their DD statements (as
examples/payroll.c does), then the members the line map names.

    pip install ./python                  (once; PREJCL_LIBRARY_DIR names the directory of
    python3 examples/payroll.py examples   libprejcl.so unless the loader finds it)
"""

import re
import sys

import prejcl


def operands(field):
    """The operands of a statement's operand field, split at commas outside parentheses and
    apostrophes, as {keyword: value} (a positional operand under its own text)."""
    found, depth, quoted, start = {}, 0, False, 0
    for i, c in enumerate(field + ","):
        if c == "'":
            quoted = not quoted
        elif not quoted and c in "()":
            depth += 1 if c == "(" else -1
        elif not quoted and depth == 0 and c == ",":
            key, _, value = field[start:i].partition("=")
            found[key] = value if _ else key
            start = i + 1
    return found


def statements(lines):
    """(name, operation, operand field) of each statement, its continuation lines joined;
    comments and in-stream data left out."""
    current = None
    for line in lines:
        if not line.startswith("//") or line.startswith("//*"):
            continue
        if current and current[2].endswith(",") and line[2:3] == " ":
            current[2] += line[2:].strip()
            continue
        if current:
            yield tuple(current)
        m = re.match(r"//(\S*)\s+(\S+)\s*(.*)", line)
        current = [m.group(1), m.group(2), m.group(3).strip()] if m else None
    if current:
        yield tuple(current)


def main(examples):
    job = prejcl.expand(f"{examples}/jobs/PAYROLL.jcl", libs=["inclib"], base=examples)
    for name, op, field in statements(job.lines):
        ops = operands(field)
        if op == "EXEC":
            print(f"step {name:<8} program {ops['PGM']}" if "PGM" in ops else f"step {name:<8} {field}")
        elif op == "DD":
            if "DSN" in ops or "DSNAME" in ops:
                print(f"  dd {name:<8} data set {ops.get('DSN', ops.get('DSNAME'))}")
            elif "SYSOUT" in ops:
                print(f"  dd {name:<8} sysout {ops['SYSOUT']}")
            elif field.startswith(("*", "DATA")):
                print(f"  dd {name:<8} in-stream data")
            else:
                print(f"  dd {name:<8} {field}")
    for diagnostic in job.diagnostics:
        print(f"warning: {diagnostic}", file=sys.stderr)
    return job


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: payroll.py EXAMPLES")
    job = main(sys.argv[1])
    members = [f"{r.source_kind_name} {r.member_name}" for r in job.map if r.kind == "open"]
    print("members:", ", ".join(members), file=sys.stderr)

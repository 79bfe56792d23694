#!/usr/bin/env python3
"""The describe command, read as JSON and as DOT: the payroll job of examples/ field by
field, and small jobs for what a description must tell (concatenations, DUMMY, the job's
own DD statements, calls not expanded, nested calls, in-stream data and its end).

Usage: describe_test.py PREJCL (the command line to run)."""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

PREJCL = None
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
EXAMPLES = os.path.normpath(EXAMPLES)


def run(args, cwd, stdin=None):
    return subprocess.run([PREJCL, "describe"] + args, cwd=cwd, capture_output=True, text=True, timeout=120,
                          stdin=stdin)


def describe(args, cwd):
    p = run(args + ["--json"], cwd)
    if p.returncode != 0:
        raise AssertionError(f"exit {p.returncode}: {p.stderr}")
    return json.loads(p.stdout)


def where(place, base):
    """member:line:column of a source position, the member relative to `base`."""
    member = os.path.relpath(os.path.normpath(os.path.join(base, place["member"])), base)
    return f"{member}:{place['line']}:{place['column']}"


def qualified(step):
    return ".".join([c["step"] for c in step["calls"]] + [step["name"]])


# The payroll job: per step its qualified name, program, PARM, COND, REGION, calls (calling
# step, procedure, where the call stands) and place; per DD member its DD name ("+" for a
# further member), DSN, DISP, SYSOUT, DUMMY, in-stream data lines (None: not in-stream) and
# place.
PAYROLL = [
    ("SORTSTEP.SORT", "SORT", None, None, None, [("SORTSTEP", "SORTTS", "jobs/PAYROLL.jcl:17")],
     "jobs/PAYROLL.jcl:11:1", [
         ("SYSOUT", None, None, "*", False, None, "jobs/PAYROLL.jcl:12:1"),
         ("SORTIN", "PROD.TIMESHT.EAST", "SHR", None, False, None, "jobs/PAYROLL.jcl:13:1"),
         ("SORTOUT", "PROD.TIMESHT.SORTED", "OLD", None, False, None, "jobs/PAYROLL.jcl:14:1"),
         ("SYSIN", "PROD.SORTCARD(TIMESHT)", "SHR", None, False, None, "jobs/PAYROLL.jcl:18:1"),
     ]),
    ("EXTRACT", "PAYEXTR", None, None, None, [], "jobs/PAYROLL.jcl:21:1", [
        ("SYSPRINT", None, None, "*", False, None, "jobs/PAYROLL.jcl:22:1"),
        ("INPUT", "PROD.TIMESHT.SORTED", "SHR", None, False, None, "jobs/PAYROLL.jcl:23:1"),
        ("CONTROL", None, None, None, False, 2, "jobs/PAYROLL.jcl:24:1"),
    ]),
    ("CALC.STEP1", "PAYVAL", None, None, None, [("CALC", "PAYPROC", "jobs/PAYROLL.jcl:30")],
     "proclib/PAYPROC.jcl:3:1", [
         ("IN", "PROD.DATA", "SHR", None, False, None, "jobs/PAYROLL.jcl:31:1"),
         ("OUT", "PROD.VALID", "OLD", None, False, None, "proclib/PAYPROC.jcl:5:1"),
         ("SYSPRINT", None, None, "*", False, None, "proclib/PAYPROC.jcl:6:1"),
     ]),
    ("CALC.STEP2", "PAYCALC", "'PASS=2'", None, None, [("CALC", "PAYPROC", "jobs/PAYROLL.jcl:30")],
     "proclib/PAYPROC.jcl:7:1", [
         ("VALID", "PROD.VALID", "SHR", None, False, None, "proclib/PAYPROC.jcl:8:1"),
         ("RATES", "PROD.RATES.DEC", "SHR", None, False, None, "jobs/PAYROLL.jcl:32:1"),
         ("PAYOUT", "PROD.PAYOUT", "OLD", None, False, None, "proclib/PAYPROC.jcl:10:1"),
         ("SYSPRINT", None, None, "*", False, None, "proclib/PAYPROC.jcl:11:1"),
         ("AUDIT", None, None, "A", False, None, "jobs/PAYROLL.jcl:33:1"),
     ]),
    ("PRINT", "PAYPRT", None, None, None, [], "jobs/PAYROLL.jcl:36:1", [
        ("SYSPRINT", None, None, "*", False, None, "inclib/PRTDD.jcl:2:1"),
        ("SYSUDUMP", None, None, "*", False, None, "inclib/PRTDD.jcl:3:1"),
        ("PRINTER", None, None, "(A,,PAY1)", False, None, "inclib/PRTDD.jcl:4:1"),
        ("PAYOUT", "PROD.PAYOUT", "SHR", None, False, None, "jobs/PAYROLL.jcl:38:1"),
    ]),
    # The expander adds the SYSIN statement for the data behind the EXEC: it takes the
    # place of the data.
    ("REPORT", "PAYRPT", "'MONTH=12'", None, None, [], "jobs/PAYROLL.jcl:41:1", [
        ("SYSIN", None, None, None, False, 2, "jobs/PAYROLL.jcl:42:1"),
    ]),
]


def members(dds, base):
    out = []
    for d in dds:
        for k, m in enumerate(d["members"]):
            out.append(("+" if k else d["name"], m["dsn"], m["disp"], m["sysout"], m["dummy"],
                        m["data_lines"] if m["instream"] else None, where(m["source"], base)))
    return out


def steps(desc, base):
    return [(qualified(s), s["program"], s["parm"], s["cond"], s["region"],
             [(c["step"], c["procedure"], os.path.relpath(os.path.normpath(os.path.join(base, c["member"])), base)
               + f":{c['line']}") for c in s["calls"]],
             where(s["source"], base), members(s["dds"], base)) for s in desc["steps"]]


class Payroll(unittest.TestCase):
    ARGS = ["jobs/PAYROLL.jcl", "-L", "inclib", "-B", "."]

    def test_field_by_field(self):
        for rules in ([], ["--system-rules"]):
            with self.subTest(rules=rules):
                desc = describe(self.ARGS + rules, EXAMPLES)
                self.assertEqual(desc["job"], "jobs/PAYROLL.jcl")
                self.assertEqual(desc["dds"], [])
                got = steps(desc, EXAMPLES)
                self.assertEqual(len(got), len(PAYROLL))
                for g, want in zip(got, PAYROLL):
                    self.assertEqual(g[:7], want[:7], want[0])
                    self.assertEqual(g[7], want[7], want[0])

    def test_the_calls_name_the_procedure_members(self):
        desc = describe(self.ARGS, EXAMPLES)
        self.assertEqual([c["procedure_member"] for c in desc["steps"][0]["calls"]], ["jobs/PAYROLL.jcl"])
        self.assertEqual([os.path.normpath(c["procedure_member"]) for c in desc["steps"][2]["calls"]],
                         ["proclib/PAYPROC.jcl"])

    def test_dot_draws_reads_and_writes(self):
        p = run(self.ARGS + ["--dot"], EXAMPLES)
        self.assertEqual(p.returncode, 0, p.stderr)
        nodes = dict(re.findall(r'^  (\w+) \[shape=\w+(?:, style=\w+)?, label="([^"]*)"\];$', p.stdout, re.M))
        edges = {(nodes[a].split("\\n")[0], nodes[b].split("\\n")[0], label)
                 for a, b, label in re.findall(r'^  (\w+) -> (\w+) \[label="([^"]*)"\];$', p.stdout, re.M)}
        self.assertTrue(p.stdout.startswith("digraph job {"))
        self.assertEqual(edges, {
            ("PROD.TIMESHT.EAST", "SORTSTEP.SORT", "SORTIN SHR"),
            ("SORTSTEP.SORT", "PROD.TIMESHT.SORTED", "SORTOUT OLD"),
            ("PROD.SORTCARD(TIMESHT)", "SORTSTEP.SORT", "SYSIN SHR"),
            ("PROD.TIMESHT.SORTED", "EXTRACT", "INPUT SHR"),
            ("PROD.DATA", "CALC.STEP1", "IN SHR"),
            ("CALC.STEP1", "PROD.VALID", "OUT OLD"),
            ("PROD.VALID", "CALC.STEP2", "VALID SHR"),
            ("PROD.RATES.DEC", "CALC.STEP2", "RATES SHR"),
            ("CALC.STEP2", "PROD.PAYOUT", "PAYOUT OLD"),
            ("PROD.PAYOUT", "PRINT", "PAYOUT SHR"),
        })
        # The steps in their order, each drawn once.
        self.assertEqual(len(re.findall(r"style=dotted", p.stdout)), len(PAYROLL) - 1)

    def test_job_from_standard_input_is_placed_as_dash(self):
        with open(os.path.join(EXAMPLES, "jobs", "PAYROLL.jcl")) as job:
            p = run(["-", "-L", "inclib", "-B", ".", "--json"], EXAMPLES, stdin=job)
        self.assertEqual(p.returncode, 0, p.stderr)
        desc = json.loads(p.stdout)
        self.assertEqual(desc["job"], "-")
        self.assertEqual([qualified(s) for s in desc["steps"]], [want[0] for want in PAYROLL])
        calc = desc["steps"][2]
        self.assertEqual([(c["member"], c["line"]) for c in calc["calls"]], [("-", 30)])
        self.assertEqual(calc["dds"][0]["members"][0]["source"]["member"], "-")
        self.assertEqual(os.path.normpath(calc["source"]["member"]), "proclib/PAYPROC.jcl")

    def test_text_lists_the_steps(self):
        p = run(self.ARGS, EXAMPLES)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(p.stdout.startswith("jobs/PAYROLL.jcl: 6 steps\n"), p.stdout)
        self.assertIn("  CALC.STEP2  PGM=PAYCALC PARM='PASS=2'  ./proclib/PAYPROC.jcl:7:1\n", p.stdout)
        self.assertIn("    called: CALC EXEC PAYPROC  jobs/PAYROLL.jcl:30\n", p.stdout)


# Small jobs: members (path -> lines), then per step (qualified name, program or None,
# procedure not expanded or None, COND, REGION, DD members as in PAYROLL) and the job's own
# DD members.
CASES = [
    ("concatenation, DUMMY and the job's DD statements",
     {"JOB.jcl": ["//J JOB", "//JOBLIB DD DSN=LOAD.LIB,DISP=SHR", "//S1 EXEC PGM=A,COND=(4,LT),REGION=4M",
                  "//IN DD DSN=A.ONE,DISP=SHR", "// DD DSN=A.TWO,DISP=SHR", "//NUL DD DUMMY",
                  "//NF DD DSN=NULLFILE", "//OUT DD DSN=&&TMP,DISP=(NEW,PASS)"]},
     [("S1", "A", None, "(4,LT)", "4M", [
         ("IN", "A.ONE", "SHR", None, False, None, "JOB.jcl:4:1"),
         ("+", "A.TWO", "SHR", None, False, None, "JOB.jcl:5:1"),
         ("NUL", None, None, None, True, None, "JOB.jcl:6:1"),
         ("NF", "NULLFILE", None, None, True, None, "JOB.jcl:7:1"),
         ("OUT", "&&TMP", "(NEW,PASS)", None, False, None, "JOB.jcl:8:1")])],
     [("JOBLIB", "LOAD.LIB", "SHR", None, False, None, "JOB.jcl:2:1")]),
    ("a call not expanded is a step without program",
     {"JOB.jcl": ["//J JOB", "//S1 EXEC NOSUCH,A=1", "//IN DD DSN=X.Y,DISP=SHR", "//S2 EXEC PGM=B"]},
     [("S1", None, "NOSUCH", None, None, [("IN", "X.Y", "SHR", None, False, None, "JOB.jcl:3:1")]),
      ("S2", "B", None, None, None, [])],
     []),
    ("nested calls, in-stream and catalogued",
     {"JOB.jcl": ["//J JOB", "//OUTER PROC", "//O1 EXEC PGM=P1", "//C EXEC INNER", "//O2 EXEC PGM=P2",
                  "// PEND", "//TOP EXEC OUTER", "//LAST EXEC PGM=P3"],
      "lib/INNER": ["//INNER PROC", "//I1 EXEC PGM=P4", "//D DD SYSOUT=*"]},
     [("TOP.O1", "P1", None, None, None, []),
      ("TOP.C.I1", "P4", None, None, None, [("D", None, None, "*", False, None, "lib/INNER:3:1")]),
      ("TOP.O2", "P2", None, None, None, []),
      ("LAST", "P3", None, None, None, [])],
     []),
    ("in-stream data: a delimiter of its own, and data ended by a statement",
     {"JOB.jcl": ["//J JOB", "//S1 EXEC PGM=A", "//IN DD DATA,DLM=$$", "//NOT DD A STATEMENT", "DATA", "$$",
                  "//CARDS DD *", "ONE", "//AFTER DD DSN=Z,DISP=OLD"]},
     [("S1", "A", None, None, None, [
         ("IN", None, None, None, False, 2, "JOB.jcl:3:1"),
         ("CARDS", None, None, None, False, 1, "JOB.jcl:7:1"),
         ("AFTER", "Z", "OLD", None, False, None, "JOB.jcl:9:1")])],
     []),
]


class SmallJobs(unittest.TestCase):
    def test_cases(self):
        for title, files, want_steps, want_job_dds in CASES:
            with self.subTest(title), tempfile.TemporaryDirectory() as d:
                for path, lines in files.items():
                    os.makedirs(os.path.dirname(os.path.join(d, path)), exist_ok=True)
                    with open(os.path.join(d, path), "w") as f:
                        f.write("\n".join(lines) + "\n")
                desc = describe(["JOB.jcl", "-L", "lib", "-q"], d)
                got = [(qualified(s), s["program"], s.get("procedure"), s["cond"], s["region"],
                        members(s["dds"], d)) for s in desc["steps"]]
                self.assertEqual(got, want_steps)
                self.assertEqual(members(desc["dds"], d), want_job_dds)
                for s in desc["steps"]:
                    self.assertIsNotNone(s["source"]["line"], s["name"])


class Usage(unittest.TestCase):
    def test_errors(self):
        cases = [
            (["jobs/PAYROLL.jcl", "--json", "--dot"], 2, "excludes"),
            (["jobs/NOSUCH.jcl"], 1, "NOSUCH.jcl: no such file"),
            ([], 2, "JOB is required"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                p = run(args, EXAMPLES)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertIn(message, p.stderr)
                self.assertEqual(p.stdout, "")

    def test_warnings_go_to_standard_error(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "JOB.jcl"), "w") as f:
                f.write("//J JOB\n//S1 EXEC MISSING\n")
            p = run(["JOB.jcl", "--json"], d)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn("MISSING", p.stderr)
            self.assertEqual(json.loads(p.stdout)["steps"][0]["procedure"], "MISSING")
            p = run(["JOB.jcl", "--json", "--werror"], d)
            self.assertEqual(p.returncode, 1)


if __name__ == "__main__":
    PREJCL = os.path.abspath(sys.argv.pop(1))
    unittest.main()

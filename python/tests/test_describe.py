"""describe(): the expanded job as data, as the command line's describe command gives it,
with expand()'s options (relative libraries taken from base), and its failures.

Run by scripts/test with PREJCL_CLI (the build's prejcl); the installed package on
PYTHONPATH."""

import json
import os
import subprocess
from pathlib import Path

import pytest

import prejcl

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
PAYROLL = EXAMPLES / "jobs" / "PAYROLL.jcl"
CLI = os.environ.get("PREJCL_CLI", "prejcl")


def cli_describe(*args):
    p = subprocess.run([CLI, "describe", *map(str, args), "--json", "-q"], check=True, capture_output=True)
    return json.loads(p.stdout)


@pytest.mark.parametrize("rules", [{}, {"system_rules": True}])
def test_payroll_is_the_command_lines(rules):
    desc = prejcl.describe(PAYROLL, libs=["inclib"], base=EXAMPLES, **rules)
    flags = ["--system-rules"] if rules else []
    assert desc == cli_describe(PAYROLL, "-L", EXAMPLES / "inclib", "-B", EXAMPLES, *flags)


def test_payroll_steps_calls_and_places():
    desc = prejcl.describe(PAYROLL, libs=["inclib"], base=EXAMPLES)
    steps = desc["steps"]
    assert [".".join([c["step"] for c in s["calls"]] + [s["name"]]) for s in steps] == [
        "SORTSTEP.SORT", "EXTRACT", "CALC.STEP1", "CALC.STEP2", "PRINT", "REPORT"]
    step2 = steps[3]
    assert (step2["program"], step2["parm"]) == ("PAYCALC", "'PASS=2'")
    assert [(c["procedure"], c["line"]) for c in step2["calls"]] == [("PAYPROC", 30)]
    rates = next(d for d in step2["dds"] if d["name"] == "RATES")["members"][0]
    assert (rates["dsn"], rates["disp"]) == ("PROD.RATES.DEC", "SHR")
    assert (Path(rates["source"]["member"]).name, rates["source"]["line"]) == ("PAYROLL.jcl", 32)


def test_failures_are_told():
    with pytest.raises(prejcl.ExpandError, match="NOSUCH.jcl"):
        prejcl.describe(EXAMPLES / "jobs" / "NOSUCH.jcl")
    with pytest.raises(prejcl.ExpandError, match="PREJCL_CLI"):
        prejcl.describe(PAYROLL, cli="/nonexistent/prejcl")
    with pytest.raises(TypeError):
        prejcl.describe(PAYROLL, libs="inclib")

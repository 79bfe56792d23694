"""Every job of the JCL corpus (scripts/corpus's plan of its libraries; PREJCL_CORPUS or
../shared/corpus), by both rules: the package gives the command line's text, line map and
number of diagnostics.  Skipped when there is no corpus."""

import importlib.machinery
import os
import subprocess
import types
from pathlib import Path

import pytest

import prejcl

ROOT = Path(__file__).resolve().parents[2]
CLI = os.environ.get("PREJCL_CLI", "prejcl")


def corpus_plan():
    loader = importlib.machinery.SourceFileLoader("prejcl_corpus", str(ROOT / "scripts" / "corpus"))
    module = types.ModuleType("prejcl_corpus")
    module.__file__ = loader.path
    loader.exec_module(module)
    return module


def test_corpus_jobs_are_the_command_lines(tmp_path):
    corpus = corpus_plan()
    if not (corpus.CORPUS / "MANIFEST.tsv").is_file():
        pytest.skip(f"no corpus at {corpus.CORPUS}")
    differing, runs = [], 0
    for source in corpus.plan(corpus.manifest()).values():
        for job in source["jobs"]:
            libs = corpus.libs_for(source, job)
            path = str(corpus.CORPUS / job["path"])
            for system in (False, True):
                args = [CLI, "expand", path, "-o", str(tmp_path / "t"), "-m", str(tmp_path / "m"),
                        "--diagnostics-format", "json"] + [a for d in libs for a in ("-L", d)]
                if system:
                    args.append("--system-rules")
                told = subprocess.run(args, capture_output=True, check=True).stderr.splitlines()
                got = prejcl.expand(path, libs=libs, system_rules=system)
                runs += 1
                if (got.data != (tmp_path / "t").read_bytes() or got.map != prejcl.read_map(tmp_path / "m")
                        or len(got.diagnostics) != sum(line.startswith(b"{") for line in told)):
                    differing.append((job["path"], system))
    assert runs > 100
    assert differing == []

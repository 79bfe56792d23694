"""The prejcl package against the command line built from the same tree: the same runs give
the same text and line map, the options reach the run as the command line's flags do, and
the records and constants read from the header are the C compiler's.

Run by scripts/test with PREJCL_LIBRARY_DIR (the build's libraries) and PREJCL_CLI (its
prejcl); the installed package on PYTHONPATH."""

import json
import os
import shutil
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import prejcl

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
PAYROLL = EXAMPLES / "jobs" / "PAYROLL.jcl"
CLI = os.environ.get("PREJCL_CLI", "prejcl")


def cli(*args, cwd=None):
    return subprocess.run([CLI, *map(str, args)], check=True, capture_output=True, cwd=cwd)


def cli_expand(tmp_path, job, *flags):
    """Text and map JSON of the command line's run of job with flags."""
    text, mapfile = tmp_path / "cli.txt", tmp_path / "cli.map"
    cli("expand", job, "-q", "-o", text, "-m", mapfile, *flags)
    return text.read_bytes(), json.loads(cli("map", mapfile, "--json").stdout)


def camel(name):
    head, *rest = name.split("_")
    return head + "".join(part.capitalize() for part in rest)


def as_cli_json(record):
    """A record in the command line's JSON form: kind, the header's field names, and the
    names of the kind codes (null where a code has none)."""
    fields = {camel(f.name): getattr(record, f.name) for f in prejcl.MapRecord.__dataclass_fields__.values()}
    fields["sourceKindName"] = record.source_kind_name
    fields["blockKindName"] = record.block_kind_name
    fields["libraryMarkName"] = prejcl.LIBRARY_MARK_NAME if record.library else None
    return fields


def test_payroll_text_and_map_are_the_command_lines(tmp_path):
    job = prejcl.expand(PAYROLL, libs=["inclib"], base=EXAMPLES)
    text, records = cli_expand(tmp_path, PAYROLL, "-L", EXAMPLES / "inclib", "-B", EXAMPLES)
    assert job.data == text
    assert job.lines[0].startswith("//PAYROLL  JOB ")
    assert job.lines[-1] == "//"
    assert len(job.lines) == text.count(b"\r\n")
    assert [as_cli_json(r) for r in job.map] == records
    assert job.diagnostics == []


def test_opening_records_name_their_kinds():
    job = prejcl.expand(PAYROLL, libs=["inclib"], base=EXAMPLES)
    opened = [(r.member_name, r.source_kind_name, r.block_kind_name, r.library)
              for r in job.map if r.kind == "open"]
    assert opened == [
        ("PAYROLL.jcl", "job", None, False),
        ("PAYPROC", "procedure", "catalogued", True),
        ("PRTDD", "include", None, False),
    ]
    assert [r.kind for r in job.map].count("close") == 1 and job.map[-1].kind == "close"
    assert all(r.kind == "position" for r in job.map[1:-1] if r.source_kind == 0)
    # A member found in a JCLLIB library keeps the mark on its position records.
    payproc = [r for r in job.map if r.name.endswith("PAYPROC.jcl")]
    assert payproc and all(r.library for r in payproc)


@pytest.fixture
def options_job(tmp_path):
    """A job whose text each setting changes: a marker block for ID 2, a procedure member
    without PROC statement called with an EXEC keyword for its step, a null statement in an
    INCLUDE member, a symbol whose name has a byte past 127."""
    lib = tmp_path / "lib"
    lib.mkdir()
    (lib / "NOPROC.jcl").write_bytes(b"//STEP1    EXEC PGM=P1\n//IN       DD DSN=A.B,DISP=SHR\n")
    (lib / "NULLINC.jcl").write_bytes(b"//DD1      DD DUMMY\n//\n//DD2      DD DUMMY\n")
    job = tmp_path / "OPTS.jcl"
    job.write_bytes(b"//OPTS     JOB (ACCT),CLASS=A\n"
                    b"#JI,ID=(2)\n//* CHOSEN BY ID 2\n#JEND\n"
                    b"//S1       EXEC NOPROC,PARM.STEP1='X'\n"
                    b"// SET SYM\xc4=V\n//S\xc4       EXEC PGM=P2,PARM=&SYM\xc4\n"
                    b"//         INCLUDE MEMBER=NULLINC\n")
    return job, lib


OPTION_CASES = [
    # (keyword arguments of expand, the command line's flags)
    ({}, []),
    ({"select_id": 2}, ["--select-id", "2"]),
    ({"proc_without_proc": True}, ["--proc-without-proc"]),
    ({"null_ends_member": True}, ["--null-ends-member"]),
    ({"national_chars": True}, ["--national-chars"]),
    ({"system_rules": True}, ["--system-rules"]),
    ({"system_rules": True, "proc_without_proc": True, "select_id": 2},
     ["--system-rules", "--proc-without-proc", "--select-id", "2"]),
]


@pytest.mark.parametrize("kwargs,flags", OPTION_CASES, ids=[" ".join(f) or "default" for _, f in OPTION_CASES])
def test_options_reach_the_run_as_the_command_lines_flags(tmp_path, options_job, kwargs, flags):
    job, lib = options_job
    got = prejcl.expand(job, libs=[lib], **kwargs)
    text, records = cli_expand(tmp_path, job, "-L", lib, *flags)
    assert got.data == text
    assert [as_cli_json(r) for r in got.map] == records
    if kwargs:
        assert got.data != prejcl.expand(job, libs=[lib]).data, "the option changed nothing"


def test_diagnostics_are_the_command_lines(tmp_path):
    """The run's diagnostics, field by field as the command line's JSON lines give them."""
    lib = tmp_path / "lib"
    lib.mkdir()
    (lib / "NOPROC").mkdir()  # a directory where a member is looked for
    job = tmp_path / "DIAG.jcl"
    job.write_bytes(b"//DIAG     JOB\n//S1       EXEC NOPROC\n//         INCLUDE MEMBER=NOINC\n"
                    b"//S2       EXEC PGM=X,PARM=&UNDEF\n")
    got = prejcl.expand(job, libs=[lib])
    printed = subprocess.run([CLI, "expand", str(job), "-L", str(lib), "-o", str(tmp_path / "cli.txt"),
                              "--diagnostics-format", "json"], check=True, capture_output=True, text=True)
    told = [json.loads(line) for line in printed.stderr.splitlines()]
    assert [d.kind for d in got.diagnostics] == ["member-not-regular", "member-not-found", "undefined-symbol"]
    assert len(told) == len(got.diagnostics)
    for d, want in zip(got.diagnostics, told):
        fields = {"kind": d.kind, "message": d.message, "path": d.path, "line": d.line, "column": d.column,
                  "name": d.name}
        if d.member_kind is not None:
            fields.update(member_kind=d.member_kind, found=d.found, searched=d.searched, unmapped=d.unmapped)
        assert fields == want
    assert got.diagnostics[1].member_kind == "include" and got.diagnostics[1].searched == [str(lib)]
    assert str(got.diagnostics[2]) == f"{job}:4: {got.diagnostics[2].message}"


def test_runs_on_several_threads_at_once():
    want = prejcl.expand(PAYROLL, libs=["inclib"], base=EXAMPLES)
    with ThreadPoolExecutor(max_workers=8) as pool:
        runs = list(pool.map(lambda _: prejcl.expand(PAYROLL, libs=["inclib"], base=EXAMPLES), range(32)))
    assert all(r.data == want.data and r.map == want.map for r in runs)


def test_files_kept_where_named_and_read_back(tmp_path):
    text, mapfile = tmp_path / "out.txt", tmp_path / "out.map"
    job = prejcl.expand(PAYROLL, libs=["inclib"], base=EXAMPLES, text_path=text, map_path=mapfile)
    assert (job.text_path, job.map_path) == (str(text), str(mapfile))
    assert text.read_bytes() == job.data
    assert prejcl.read_map(mapfile) == job.map
    assert prejcl.read_map(str(mapfile).encode()) == job.map


def test_read_map_refuses_what_is_no_line_map(tmp_path):
    job = prejcl.expand(PAYROLL, libs=["inclib"], base=EXAMPLES, map_path=tmp_path / "job.map")
    data = (tmp_path / "job.map").read_bytes()
    cases = [
        (data[:300], "300 bytes is not a multiple of 256"),
        (data + b"\0", f"{len(data) + 1} bytes is not a multiple of 256"),
    ]
    for content, message in cases:
        (tmp_path / "bad.map").write_bytes(content)
        with pytest.raises(ValueError, match=message):
            prejcl.read_map(tmp_path / "bad.map")
    (tmp_path / "empty.map").write_bytes(b"")
    assert prejcl.read_map(tmp_path / "empty.map") == []
    with pytest.raises(FileNotFoundError):
        prejcl.read_map(tmp_path / "none.map")
    # The last record of a whole map is its closing one, even of a map cut at a record.
    assert prejcl.read_map(tmp_path / "job.map")[-1].kind == "close" == job.map[-1].kind
    (tmp_path / "cut.map").write_bytes(data[: 256 * 3])
    assert [r.kind for r in prejcl.read_map(tmp_path / "cut.map")] == ["open", "position", "close"]


def test_failed_runs_and_bad_arguments(tmp_path):
    with pytest.raises(prejcl.ExpandError, match="NOSUCH.jcl: not expanded"):
        prejcl.expand(tmp_path / "NOSUCH.jcl")
    with pytest.raises(prejcl.ExpandError):
        prejcl.expand(PAYROLL, libs=["inclib"], base=EXAMPLES, text_path=tmp_path / "no" / "dir.txt")
    assert not (tmp_path / "no").exists()
    with pytest.raises(TypeError, match="sequence of directories"):
        prejcl.expand(PAYROLL, libs="inclib")
    with pytest.raises(TypeError, match="job must be a path"):
        prejcl.expand(42)
    with pytest.raises(TypeError, match="a library directory must be a path"):
        prejcl.expand(PAYROLL, libs=[None])


def test_libraries_not_found_are_told(tmp_path):
    import sys
    script = ("import prejcl\n"
              "try:\n"
              "    prejcl.expand('x.jcl')\n"
              "except prejcl.LibraryNotFound as e:\n"
              "    print(e)\n")
    env = dict(os.environ, PREJCL_LIBRARY_DIR=str(tmp_path / "nolib"))
    told = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
    assert f"in {tmp_path / 'nolib'} (PREJCL_LIBRARY_DIR)" in told.stdout
    assert "set PREJCL_LIBRARY_DIR to the directory of libprejcl.so" in told.stdout


def test_non_ascii_paths_and_texts(tmp_path):
    directory = tmp_path / "d\u00e9p\u00f4t"
    directory.mkdir()
    member = directory / "J\u00c9.jcl"
    member.write_bytes(b"//J        JOB\n//* caf\xe9 au lait\n")
    job = prejcl.expand(member)
    assert job.lines[1] == "//* caf\u00e9 au lait"
    assert job.map[0].name == str(member)


def test_header_records_and_constants_are_the_compilers(tmp_path):
    """The layout and constants read from the header when the package was built, against a
    C program that prints them from the header itself."""
    cc = shutil.which("cc")
    if cc is None:
        pytest.skip("no C compiler")
    from prejcl import _native

    header = os.environ.get("PREJCL_HEADER") or ROOT / "include" / "prejcl" / "prejcl.h"
    lines = ["#include <stddef.h>", "#include <stdio.h>", f'#include "{header}"', "int main(void) {"]
    for name, value in sorted(_native.CONSTANTS.items()):
        if isinstance(value, str):
            lines.append(f'  printf("%s %s\\n", "{name}", {name});')
        else:
            lines.append(f'  printf("%s %lld\\n", "{name}", (long long){name});')
    for tag, struct in (("prejcl_maprecord", _native.MapRecordStruct), ("prejcl_diagnostic", _native.DiagnosticStruct)):
        lines.append(f'  printf("sizeof {tag} %zu\\n", sizeof({tag}));')
        for field, *_ in struct._fields_:
            lines.append(f'  printf("{tag}.{field} %zu\\n", offsetof({tag}, {field}));')
    lines += ["  return 0;", "}"]
    source = tmp_path / "constants.c"
    source.write_text("\n".join(lines) + "\n")
    subprocess.run([cc, "-std=c99", "-Wall", "-Werror", str(source),
                    "-o", str(tmp_path / "constants")], check=True)
    printed = subprocess.run([str(tmp_path / "constants")], check=True, capture_output=True, text=True).stdout

    expected = [f"{name} {value}" for name, value in sorted(_native.CONSTANTS.items())]
    for tag, struct in (("prejcl_maprecord", _native.MapRecordStruct), ("prejcl_diagnostic", _native.DiagnosticStruct)):
        expected.append(f"sizeof {tag} {__import__('ctypes').sizeof(struct)}")
        expected += [f"{tag}.{field} {getattr(struct, field).offset}" for field, *_ in struct._fields_]
    assert printed.splitlines() == expected
    assert prejcl.RECORD_SIZE == 256
    assert set(prejcl.SETTINGS) >= {"select-id", "system-rules", "proc-without-proc", "null-ends-member",
                                    "national-chars"}

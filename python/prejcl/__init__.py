"""prejcl: expand one JCL job member with libprejcl and have the expanded job as Python data.

    import prejcl
    job = prejcl.expand("examples/jobs/PAYROLL.jcl", libs=["inclib"], base="examples")
    for line in job.lines[:3]:
        print(line)
    for record in job.map:
        if record.kind == "open":
            print(record.source_kind_name, record.member_name, "at text line", record.text_line)

expand() makes one run of PREJCL_JCL: a view with the base directory, the search directories
and the settings asked for, the text and the line map written to files (temporary ones
unless text_path or map_path name them) and read back.  read_map() reads a line-map file.
describe() gives the expanded job as data (its steps and DD statements, each placed in its
member), as the command line's describe command tells it.
The record layout, the setting ids and the kind codes come from the library's header, read
when the package was built.
"""

import ctypes
import dataclasses
import json
import os
import subprocess
import tempfile
from typing import List, Optional, Sequence

from . import _native

__all__ = ["expand", "describe", "read_map", "Expansion", "MapRecord", "Diagnostic", "ExpandError",
           "LibraryNotFound", "SOURCE_KINDS", "BLOCK_KINDS", "SETTINGS", "LIBRARY_MARK_NAME"]

LibraryNotFound = _native.LibraryNotFound
_C = _native.CONSTANTS


def _named(prefix):
    """{code: name} of the header's codes PREFIX<X>, each named by its PREFIX<X>_NAME."""
    return {value: _C[name + "_NAME"] for name, value in _C.items()
            if name.startswith(prefix) and isinstance(value, int) and name + "_NAME" in _C}


# Source kinds of opening records ("job", "include", "procedure") and block kinds
# ("catalogued") by their codes, as the command line names them; the settings a run reads
# by the names of their options ("select-id", "system-rules", ...).
SOURCE_KINDS = _named("PREJCL_KIND_")
BLOCK_KINDS = _named("PREJCL_BLOCK_")
SETTINGS = {name[len("PREJCL_SETTING_"):].lower().replace("_", "-"): code
            for name, code in _C.items() if name.startswith("PREJCL_SETTING_")}
_LIBRARY_MARK = _C.get("PREJCL_LIBRARY_MARK")
LIBRARY_MARK_NAME = _C.get("PREJCL_LIBRARY_MARK_NAME")  # "library member"
RECORD_SIZE = ctypes.sizeof(_native.MapRecordStruct) if _native.MapRecordStruct else None


class ExpandError(Exception):
    """PREJCL_JCL gave 0: the run could not be set up, the job member could not be opened,
    or an output could not be created or written whole.  diagnostics holds what the run
    told."""

    def __init__(self, message, diagnostics=()):
        super().__init__(message)
        self.diagnostics = list(diagnostics)


def _snake(name):
    return "".join("_" + c.lower() if c.isupper() else c for c in name)


def _text(field):
    """A path or member name as the run wrote it: its bytes up to the first zero, decoded as
    the file system's names are (undecodable bytes kept as surrogates, as os.fsdecode)."""
    return os.fsdecode(bytes(field).split(b"\0", 1)[0])


@dataclasses.dataclass(frozen=True)
class MapRecord:
    """One record of the line map.  kind: "open" (a member begins; member_name, source_kind
    and block_kind are set), "close" (the last record: the job member ends) or "position".
    Columns and lines are 1-based; source_line and source_column are -1 where no position is
    given.  source_kind_name and block_kind_name name the codes (None for 0 or an unknown
    code); library is True when the member came from a JCLLIB ORDER library."""

    kind: str
    name: str
    source_column: int
    source_line: int
    text_column: int
    text_line: int
    library_mark: int
    member_name: str
    source_kind: int
    block_kind: int

    @property
    def source_kind_name(self) -> Optional[str]:
        return SOURCE_KINDS.get(self.source_kind)

    @property
    def block_kind_name(self) -> Optional[str]:
        return BLOCK_KINDS.get(self.block_kind)

    @property
    def library(self) -> bool:
        return _LIBRARY_MARK is not None and self.library_mark == _LIBRARY_MARK

    @property
    def not_found(self) -> bool:
        """An opening record with an empty name: a member that was not found."""
        return self.kind == "open" and self.name == ""


def _record(raw, last):
    values = {}
    for field, ctype, length in _header_fields():
        value = getattr(raw, field)
        if length is not None:
            if ctype != "char":
                continue  # reserved bytes
            value = _text(value)
        values[_snake(field)] = value
    kind = "open" if values["source_kind"] != 0 else "close" if last else "position"
    return MapRecord(kind=kind, **values)


def _header_fields():
    return _native._header.STRUCTS["prejcl_maprecord"]


def _records(data: bytes, what: str) -> List[MapRecord]:
    if RECORD_SIZE is None:
        raise RuntimeError("this build of the package has no line-map record (its header had none)")
    if len(data) % RECORD_SIZE != 0:
        raise ValueError(f"{what}: not a line map: {len(data)} bytes is not a multiple of {RECORD_SIZE}")
    count = len(data) // RECORD_SIZE
    return [_record(_native.MapRecordStruct.from_buffer_copy(data, i * RECORD_SIZE), i == count - 1)
            for i in range(count)]


def read_map(path) -> List[MapRecord]:
    """The records of the line-map file at path; ValueError when it is no line map."""
    with open(path, "rb") as f:
        return _records(f.read(), os.fspath(path))


@dataclasses.dataclass(frozen=True)
class Diagnostic:
    """What a run told: kind (its name, as "member-not-found"), code (its number), message,
    the place (path, line, column; 0 when not known), the name concerned, and for members:
    member_kind (a source kind name or None), found, searched and unmapped."""

    kind: str
    code: int
    message: str
    path: str
    line: int
    column: int
    name: str
    member_kind: Optional[str]
    found: str
    searched: List[str]
    unmapped: List[str]

    def __str__(self):
        place = self.path
        if self.line:
            place += f":{self.line}"
            if self.column:
                place += f":{self.column}"
        return f"{place}: {self.message}" if place else self.message


def _s(value):
    return value.decode("utf-8", "surrogateescape") if value else ""


def _diagnostic(d) -> Diagnostic:
    return Diagnostic(
        kind=_s(d.kindName), code=d.kind, message=_s(d.message), path=_s(d.path), line=d.line,
        column=d.column, name=_s(d.name), member_kind=SOURCE_KINDS.get(d.memberKind),
        found=_s(d.found), searched=[_s(d.searched[i]) for i in range(d.searchedCount)],
        unmapped=[_s(d.unmapped[i]) for i in range(d.unmappedCount)])


@dataclasses.dataclass
class Expansion:
    """The outcome of expand(): the expanded text (data: its bytes; text: decoded as
    Latin-1, one character a byte, so that columns count as the line map counts them;
    lines: its lines without CR LF), the line map as records, and the diagnostics."""

    data: bytes
    map: List[MapRecord]
    diagnostics: List[Diagnostic]
    text_path: Optional[str] = None
    map_path: Optional[str] = None

    @property
    def text(self) -> str:
        return self.data.decode("latin-1")

    @property
    def lines(self) -> List[str]:
        return self.text.split("\r\n")[:-1] if self.data else []


def _bytes_path(value, what):
    if isinstance(value, bytes):
        return value
    if isinstance(value, (str, os.PathLike)):
        return os.fsencode(value)
    raise TypeError(f"{what} must be a path (str, bytes or os.PathLike), not {type(value).__name__}")


def expand(job, libs: Sequence = (), base=None, select_id: Optional[int] = None,
           system_rules: bool = False, proc_without_proc: bool = False,
           null_ends_member: bool = False, national_chars: bool = False,
           text_path=None, map_path=None, source_index: int = 1) -> Expansion:
    """Expands the job member at job.  libs: the default search directories of procedure
    and INCLUDE members, in order (a relative one is taken from base when base is given);
    base: the directory of SYMBOLIC.INI and DSNDIR.MAP.  The other options are the run's
    settings.  text_path and map_path keep the files there; without them the files are
    temporary.  Raises ExpandError when PREJCL_JCL gives 0."""
    if isinstance(libs, (str, bytes, os.PathLike)):
        raise TypeError("libs must be a sequence of directories, not one path")
    job_b = _bytes_path(job, "job")
    settings = {
        "select-id": select_id if select_id is not None else 0,
        "system-rules": 1 if system_rules else 0,
        "proc-without-proc": 1 if proc_without_proc else 0,
        "null-ends-member": 1 if null_ends_member else 0,
        "national-chars": 1 if national_chars else 0,
    }
    core, host = _native.libraries()
    diagnostics: List[Diagnostic] = []
    handler = None
    if _native.DIAGNOSTIC_HANDLER is not None and hasattr(host, "DBVIEW_setDiagnosticHandler"):
        handler = _native.DIAGNOSTIC_HANDLER(lambda _context, d: diagnostics.append(_diagnostic(d.contents)))

    with tempfile.TemporaryDirectory(prefix="prejcl-") as work:
        text_out = _bytes_path(text_path, "text_path") if text_path is not None else \
            os.fsencode(os.path.join(work, "job.txt"))
        map_out = _bytes_path(map_path, "map_path") if map_path is not None else \
            os.fsencode(os.path.join(work, "job.map"))
        view = host.DBVIEW_new()
        if not view:
            raise MemoryError("prejcl: no memory for the view")
        try:
            ok = base is None or host.DBVIEW_setBaseDir(view, _bytes_path(base, "base")) == 1
            for lib in libs:
                ok = ok and host.DBVIEW_addSearchDir(view, _bytes_path(lib, "a library directory")) == 1
            for name, value in settings.items():
                if value:
                    ok = ok and host.DBVIEW_setSetting(view, source_index, SETTINGS[name], value) == 1
            if handler is not None:
                ok = ok and host.DBVIEW_setDiagnosticHandler(view, handler, None) == 1
            if not ok:
                raise MemoryError("prejcl: no memory for the view's settings")
            result = core.PREJCL_JCL(view, source_index, job_b, text_out, map_out)
        finally:
            host.DBVIEW_free(view)
        if result != 1:
            raise ExpandError(
                f"prejcl: {os.fsdecode(job_b)}: not expanded (the job member cannot be opened, "
                "or an output cannot be written)", diagnostics)
        with open(text_out, "rb") as f:
            data = f.read()
        records = read_map(map_out)
    return Expansion(data=data, map=records, diagnostics=diagnostics,
                     text_path=os.fsdecode(text_out) if text_path is not None else None,
                     map_path=os.fsdecode(map_out) if map_path is not None else None)


def describe(job, libs: Sequence = (), base=None, select_id: Optional[int] = None,
             system_rules: bool = False, proc_without_proc: bool = False,
             null_ends_member: bool = False, national_chars: bool = False, cli=None) -> dict:
    """The expanded job as data: what `prejcl describe JOB --json` prints, as a dict: "job",
    the job's own "dds" and its "steps" in order, each with its name, the procedure "calls"
    that made it (outermost first), program, parm, cond, region, its "source" (member, line
    and column by the line map) and its "dds" (name and concatenation "members", each with
    dsn, disp, sysout, dummy, instream and source).  The options are expand()'s.

    The description reads the expanded text again with the expander's own statement rules,
    which the command line links in and libprejcl does not export, so this runs the command
    line: cli, else the PREJCL_CLI environment variable, else prejcl on the PATH.  Raises
    ExpandError, with the command line's message, when it fails."""
    if isinstance(libs, (str, bytes, os.PathLike)):
        raise TypeError("libs must be a sequence of directories, not one path")
    program = cli or os.environ.get("PREJCL_CLI") or "prejcl"
    args = [program, "describe", os.fsdecode(_bytes_path(job, "job")), "--json", "-q"]
    # As for expand(), a relative library directory is taken from base when base is given.
    for lib in libs:
        lib = os.fsdecode(_bytes_path(lib, "a library directory"))
        args += ["-L", os.path.join(os.fsdecode(_bytes_path(base, "base")), lib) if base is not None else lib]
    if base is not None:
        args += ["-B", os.fsdecode(_bytes_path(base, "base"))]
    if select_id is not None:
        args += ["--select-id", str(select_id)]
    for flag, on in (("--system-rules", system_rules), ("--proc-without-proc", proc_without_proc),
                     ("--null-ends-member", null_ends_member), ("--national-chars", national_chars)):
        if on:
            args.append(flag)
    try:
        p = subprocess.run(args, capture_output=True)
    except OSError as e:
        raise ExpandError(f"prejcl: cannot run the command line {program}: {e.strerror} "
                          "(set PREJCL_CLI to its path, or pass cli=)") from e
    if p.returncode != 0:
        message = os.fsdecode(p.stderr).strip() or f"prejcl describe: exit status {p.returncode}"
        raise ExpandError(message)
    return json.loads(p.stdout.decode("utf-8"))

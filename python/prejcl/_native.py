"""The C interface of libprejcl.so and libprejcl_host.so through ctypes: the libraries loaded
once, the functions declared, and the records of the public header as ctypes structures."""

import ctypes
import os
import threading

from . import _header

CONSTANTS = _header.CONSTANTS

_CTYPES = {
    "char": ctypes.c_char,
    "unsigned char": ctypes.c_ubyte,
    "int32_t": ctypes.c_int32,
    "uint32_t": ctypes.c_uint32,
    "uint16_t": ctypes.c_uint16,
    "const char*": ctypes.c_char_p,
    "const char*const*": ctypes.POINTER(ctypes.c_char_p),
}


def _structure(tag, base=ctypes.Structure):
    """The ctypes structure of the header's typedef struct TAG, or None when it has none."""
    fields = _header.STRUCTS.get(tag)
    if fields is None:
        return None
    members = []
    for name, ctype, length in fields:
        t = _CTYPES[ctype]
        members.append((name, t * length if length is not None else t))
    return type(tag, (base,), {"_fields_": members})


# The line-map record is little-endian whatever the machine; the diagnostic is the run's own.
MapRecordStruct = _structure("prejcl_maprecord", ctypes.LittleEndianStructure)
DiagnosticStruct = _structure("prejcl_diagnostic")
DIAGNOSTIC_HANDLER = (
    ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(DiagnosticStruct)) if DiagnosticStruct else None
)

_lock = threading.Lock()
_libs = None


class LibraryNotFound(OSError):
    """libprejcl.so (or the view library beside it) cannot be loaded."""


def _load():
    """The two libraries: from the directory PREJCL_LIBRARY_DIR names, else wherever the
    dynamic loader finds them (LD_LIBRARY_PATH, the system's library directories)."""
    directory = os.environ.get("PREJCL_LIBRARY_DIR")
    names = ("libprejcl.so.0", "libprejcl_host.so.0")
    paths = [os.path.join(directory, n) for n in names] if directory else list(names)
    try:
        # libprejcl.so finds the view library itself; loading it first makes the second load
        # the same library by its SONAME.
        core = ctypes.CDLL(paths[0])
        host = ctypes.CDLL(paths[1])
    except OSError as e:
        where = f"in {directory} (PREJCL_LIBRARY_DIR)" if directory else "by the dynamic loader"
        raise LibraryNotFound(
            f"prejcl: cannot load the library {where}: {e}; install prejcl (cmake --install) "
            "or set PREJCL_LIBRARY_DIR to the directory of libprejcl.so"
        ) from None

    core.PREJCL_JCL.restype = ctypes.c_int32
    core.PREJCL_JCL.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_char_p,
                                ctypes.c_char_p]
    host.DBVIEW_new.restype = ctypes.c_void_p
    host.DBVIEW_new.argtypes = []
    host.DBVIEW_free.restype = None
    host.DBVIEW_free.argtypes = [ctypes.c_void_p]
    for name in ("DBVIEW_setBaseDir", "DBVIEW_addSearchDir"):
        getattr(host, name).restype = ctypes.c_long
        getattr(host, name).argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    host.DBVIEW_setSetting.restype = ctypes.c_long
    host.DBVIEW_setSetting.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_long, ctypes.c_long]
    if DIAGNOSTIC_HANDLER is not None and hasattr(host, "DBVIEW_setDiagnosticHandler"):
        host.DBVIEW_setDiagnosticHandler.restype = ctypes.c_long
        host.DBVIEW_setDiagnosticHandler.argtypes = [ctypes.c_void_p, DIAGNOSTIC_HANDLER, ctypes.c_void_p]
    return core, host


def libraries():
    global _libs
    with _lock:
        if _libs is None:
            _libs = _load()
        return _libs


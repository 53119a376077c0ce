"""The C library under the package: where it is found, the records of its API
and the prototypes of the calls the package makes, and VxError.

The library is loaded with ctypes.CDLL, not PyDLL: ctypes releases the GIL
around every call made through a CDLL function, so Python threads run side by
side while the library works. Callbacks from the library (text streams, the
broker's resolution steps) take the GIL back for as long as they run.
"""

from __future__ import annotations

import codecs
import ctypes
import mmap
import os
import sys
from ctypes import (CFUNCTYPE, POINTER, Structure, c_char_p, c_int32, c_uint32, c_void_p)
from typing import Any, List, Optional, Tuple, TypeVar

from . import status as _status

LIBRARY_NAME = "libvxcom02W.so.0"
LIBRARY_VARIABLE = "VXCOM02W_LIBRARY"

# ---- finding the library ---------------------------------------------------------


def _location() -> Tuple[Tuple[str, ...], Tuple[str, ...]]:
    """The library and class directories the build or the install wrote down
    for this copy of the package (relative ones count from the package)."""
    try:
        from . import _location as where  # type: ignore[attr-defined]
    except ImportError:  # the package as it lies in the source tree
        return (), ()
    here = os.path.dirname(os.path.abspath(__file__))
    join = lambda dirs: tuple(os.path.normpath(os.path.join(here, d)) for d in dirs)
    return join(where.LIBRARY_DIRS), join(where.COMPONENT_DIRS)


def _load() -> Tuple[ctypes.CDLL, str]:
    """The library: next to the package (or where its build or install put
    it), then on the system's library path, then the file VXCOM02W_LIBRARY
    names."""
    here = os.path.dirname(os.path.abspath(__file__))
    library_dirs, _ = _location()
    tried = []
    for directory in (here,) + library_dirs:
        path = os.path.join(directory, LIBRARY_NAME)
        if os.path.exists(path):
            return ctypes.CDLL(path), path
        tried.append(path)
    try:
        return ctypes.CDLL(LIBRARY_NAME), LIBRARY_NAME
    except OSError as error:
        tried.append("%s on the library path (%s)" % (LIBRARY_NAME, error))
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return ctypes.CDLL(named), named
    tried.append("$%s (not set)" % LIBRARY_VARIABLE)
    raise ImportError("vxcom02w: cannot find %s; looked at: %s" % (LIBRARY_NAME, "; ".join(tried)))


lib, library_path = _load()


def shipped_class_dirs() -> Tuple[str, ...]:
    """The class directories with the converter components that came with the
    library (installed beside it, or in its build tree), those that exist."""
    return tuple(d for d in _location()[1] if os.path.isdir(d))


# ---- records ---------------------------------------------------------------------


class Handle(Structure):
    """vx_handle: a safe handle, passed by value."""
    _fields_ = [("object", c_void_p), ("tag", c_uint32)]


class EntryRecord(Structure):
    """vx_edct_entry."""
    _fields_ = [("content", c_uint32), ("representation", c_uint32), ("pos", c_uint32),
                ("language", c_char_p), ("model", c_char_p), ("engine", c_char_p),
                ("data", c_char_p), ("size", c_uint32)]


class FilterRecord(Structure):
    """vx_edct_filter."""
    _fields_ = [("content", c_uint32), ("pos", c_uint32), ("language", c_char_p),
                ("model", c_char_p), ("engine", c_char_p)]


class InfoRecord(Structure):
    """vx_edct_info."""
    _fields_ = [("name", c_void_p), ("description", c_void_p), ("character_set", c_void_p),
                ("scrambled", c_uint32), ("key_count", c_uint32), ("entry_count", c_uint32)]


class ComponentRecord(Structure):
    """vx_brk_component."""
    _fields_ = [("broker_string", c_void_p), ("name", c_void_p), ("version", c_void_p),
                ("language", c_void_p), ("priority", c_uint32)]


class ComponentList(Structure):
    """vx_brk_component_list."""
    _fields_ = [("count", c_uint32), ("entries", POINTER(ComponentRecord))]


class StepRecord(Structure):
    """vx_brk_step."""
    _fields_ = [("pass_", c_uint32), ("verdict", c_uint32), ("broker_string", c_void_p),
                ("language", c_void_p), ("priority", c_uint32)]


NULL_HANDLE = Handle(None, 0)
P = POINTER
ReadCallback = CFUNCTYPE(c_int32, c_void_p, c_void_p, P(c_uint32))
WriteCallback = CFUNCTYPE(c_int32, c_void_p, c_void_p, c_uint32)
StepVisitor = CFUNCTYPE(None, c_void_p, P(StepRecord))

# ---- prototypes --------------------------------------------------------------------

_PROTOTYPES = {
    # dictionaries
    "edct_DctOpen": [Handle, c_void_p, c_uint32, c_void_p, c_void_p, P(Handle)],
    "edct_DctClose": [Handle],
    "edct_DctArchive": [Handle, c_void_p, P(c_uint32), c_uint32, c_uint32],
    "edct_DctGetInfo": [Handle, P(InfoRecord)],
    "edct_DctFreeInfo": [Handle, P(InfoRecord)],
    "edct_DctSetInfo": [Handle, P(InfoRecord)],
    "edct_DctAddEntry": [Handle, c_char_p, P(EntryRecord), c_uint32],
    "edct_DctRemoveEntry": [Handle, c_char_p],
    "edct_DctGetEntryData": [Handle, c_char_p, P(FilterRecord), P(c_void_p), P(c_uint32)],
    "edct_DctFreeEntryData": [Handle, c_void_p, c_uint32],
    "edct_DctReadStream": [Handle, ReadCallback, c_uint32, c_void_p],
    "edct_DctWriteStream": [Handle, WriteCallback, c_uint32, c_void_p],
    # managers and iterators
    "edct_DctMgrOpen": [Handle, P(Handle)],
    "edct_DctMgrClose": [Handle],
    "edct_DctMgrRegisterDct": [Handle, Handle, c_uint32],
    "edct_DctMgrUnregisterDct": [Handle, Handle],
    "edct_DctMgrPromoteDct": [Handle, Handle],
    "edct_DctMgrGetRegisteredDcts": [Handle, P(Handle), P(c_uint32)],
    "edct_DctMgrGetEntryData":
        [Handle, c_char_p, P(FilterRecord), P(c_void_p), P(c_uint32), P(Handle)],
    "edct_DctItOpen": [Handle, Handle, P(Handle)],
    "edct_DctItClose": [Handle],
    "edct_DctItCurrent": [Handle, P(c_void_p), P(c_void_p), P(c_uint32), P(c_uint32)],
    "edct_DctItIncrement": [Handle],
    # resource objects
    "rsrc_Open": [c_uint32, c_void_p, c_void_p, c_void_p, P(Handle)],
    "rsrc_Close": [Handle],
    # the broker
    "brk_ClassOpenEx": [P(c_void_p), c_char_p, c_uint32, c_uint32, Handle, c_void_p],
    "brk_ClassClose": [c_void_p],
    "brk_ObjOpen": [P(c_void_p), c_char_p, c_char_p, c_void_p, c_void_p],
    "brk_ObjClose": [c_void_p],
    "brk_DataOpen": [c_void_p, c_char_p, P(c_void_p)],
    "brk_DataClose": [c_void_p, c_void_p],
    "brk_DataMap": [c_void_p, c_void_p, c_uint32, c_uint32, P(c_void_p)],
    "brk_DataUnmap": [c_void_p, c_void_p, c_void_p],
    "brk_DataSizeQuery": [c_void_p, c_void_p, P(c_uint32)],
    "brk_TagQuery": [c_void_p, c_char_p, c_char_p, P(c_void_p)],
    "brk_ComponentListQuery": [c_void_p, c_char_p, P(P(ComponentList))],
    "brk_ComponentListRelease": [c_void_p, P(ComponentList)],
    "brk_InfoQuery": [c_void_p, c_char_p, P(c_void_p)],
    "brk_InfoRelease": [c_void_p, c_void_p],
    "brk_ResolveQuery": [c_void_p, c_char_p, StepVisitor, c_void_p, P(c_uint32), P(c_void_p)],
}

for _name, _args in _PROTOTYPES.items():
    _function = getattr(lib, _name)
    _function.argtypes = _args
    _function.restype = c_uint32

# The calls of lookups and walks once more, without argument types: ctypes
# then passes each argument as it is, which saves about a third of the cost
# of a call. Their callers pass exactly what the prototypes above name: the
# ctypes objects, bytes or None of each parameter's type.
_untyped = ctypes.CDLL(library_path)
for _name in ("edct_DctGetEntryData", "edct_DctFreeEntryData", "edct_DctMgrGetEntryData",
              "edct_DctItCurrent", "edct_DctItIncrement"):
    getattr(_untyped, _name).restype = c_uint32
get_entry_data = _untyped.edct_DctGetEntryData
free_entry_data = _untyped.edct_DctFreeEntryData
mgr_get_entry_data = _untyped.edct_DctMgrGetEntryData
it_current = _untyped.edct_DctItCurrent
it_increment = _untyped.edct_DctItIncrement

# The process's memory as one read-only byte view. Records, texts and data
# at the addresses the library hands out are read through it by slicing and
# struct.unpack_from, without a foreign call per read (ctypes.string_at is
# one); like any pointer, an address is only read while the library says
# that what lies there is alive.
memory = memoryview((ctypes.c_ubyte * sys.maxsize).from_address(0)).cast("B").toreadonly()

# The family text functions of each module number; other modules take vx_'s.
_TEXT_FUNCTIONS = {1: "srvspi", 6: "osspi", 11: "heap", 20: "critsec", 21: "brk", 22: "rsrc",
                   23: "safeh", 30: "edct", 34: "hdrpars"}
for _family in list(_TEXT_FUNCTIONS.values()) + ["vx"]:
    _function = getattr(lib, _family + "_ErrorGetString")
    _function.argtypes = [c_uint32]
    _function.restype = c_void_p

# ---- texts ---------------------------------------------------------------------------

_PAGE = mmap.PAGESIZE
# The UTF-16 codec's functions themselves: bytes.decode and str.encode look
# a codec other than UTF-8 up by its name on every call, which costs more
# than the conversion of a word.
utf16_decode = codecs.utf_16_le_decode
utf16_encode = codecs.utf_16_le_encode


def wide_text(address: Optional[int]) -> Optional[str]:
    """The 0-terminated UTF-16 text at address (None for a null pointer).

    The length is not known in advance, so the text is read in pieces that
    never pass the end of the memory page they start in: the page of a byte
    that belongs to the text is mapped as a whole, and a piece that holds no
    terminator means the text goes on into the next piece."""
    if not address:
        return None
    # Most texts (words, names) end within a short first piece, which is
    # decoded as it stands, without a copy: a decoding from the text's start
    # keeps to its code units, so its first U+0000 is the terminator (a
    # code unit cut off at the piece's end is left out, surrogates pass).
    text = utf16_decode(memory[address:address + min(_PAGE - address % _PAGE, 64)],
                        "surrogatepass", False)[0]
    end = text.find("\0")
    if end >= 0:
        return text[:end]
    pieces = []
    while True:
        size = min(_PAGE - address % _PAGE, 256)
        piece = memory[address:address + size].tobytes()
        end = piece.find(b"\0\0")
        while end >= 0 and end % 2:
            end = piece.find(b"\0\0", end + 1)
        if end >= 0:
            if pieces:
                pieces.append(piece[:end])
                piece, end = b"".join(pieces), None
            return utf16_decode(piece[:end], "surrogatepass", True)[0]
        pieces.append(piece)
        address += size


def wide(text: str) -> bytes:
    """A text as 0-terminated UTF-16 for the library."""
    if "\0" in text:
        raise ValueError("a text for the library cannot hold U+0000")
    return utf16_encode(text + "\0", "surrogatepass")[0]


def narrow_text(address: Optional[int]) -> Optional[str]:
    """A 0-terminated 8-bit text of the library: UTF-8, any other byte kept
    as a lone surrogate (so that it goes back as it came)."""
    if not address:
        return None
    return ctypes.string_at(address).decode("utf-8", "surrogateescape")


def narrow(text: str) -> bytes:
    """A text as 0-terminated UTF-8 (lone surrogates from narrow_text go back
    as their bytes)."""
    if "\0" in text:
        raise ValueError("a text for the library cannot hold U+0000")
    return text.encode("utf-8", "surrogateescape") + b"\0"


def path_bytes(path: "os.PathLike[str] | str | bytes") -> bytes:
    """A file name as the library's UTF-16: the platform's bytes, valid UTF-8
    as it is and any other byte as U+DC00 + byte."""
    raw = os.fsencode(path)
    return wide(raw.decode("utf-8", "surrogateescape"))


# ---- status words --------------------------------------------------------------------


class VxError(Exception):
    """A call into the library failed.

    status: the 32-bit status word; name: its public name in vxstatus.h
    (VX_EDCT_NOT_FOUND ...), None for a word the library does not define (a
    component's own); text: the message of the family whose module the word
    carries, as the library gives it."""

    def __init__(self, status: int, what: Optional[str] = None) -> None:
        self.status = status
        self.name: Optional[str] = _status.NAMES.get(status)
        family = _TEXT_FUNCTIONS.get((status >> 16) & 0x7FFF, "vx")
        self.text: str = wide_text(getattr(lib, family + "_ErrorGetString")(status)) or ""
        self.what = what
        message = "0x%08X %s: %s" % (status, self.name or "(no public name)", self.text.strip())
        super().__init__(message + (": " + what if what else ""))


_Self = TypeVar("_Self", bound="Closable")


class Closable:
    """What the package's objects share: close() and a with block that ends
    with it."""

    def close(self) -> None:
        raise NotImplementedError

    def __enter__(self: _Self) -> _Self:
        return self

    def __exit__(self, *_: Any) -> None:
        self.close()


def failed(status: int) -> bool:
    return (status & 0x80000000) != 0


def check(status: int, what: Optional[str] = None) -> int:
    """Raises VxError for a failure word; returns a success word."""
    if status & 0x80000000:
        raise VxError(status, what)
    return status


def handles_equal(a: Handle, b: Handle) -> bool:
    return a.object == b.object and a.tag == b.tag


def handle_key(h: Handle) -> Tuple[Optional[int], int]:
    return (h.object, h.tag)


__all__: List[str] = ["VxError"]

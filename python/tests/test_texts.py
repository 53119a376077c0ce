"""The 0-terminated UTF-16 texts the package reads at the library's
addresses: that each ends at its terminator, also when it fills its page up
to an unreadable one or goes on past the first piece read, with the code
units it carries."""

import ctypes
import mmap

import pytest

from vxcom02w import _capi

PAGE = mmap.PAGESIZE
PROT_NONE, PROT_READ, PROT_WRITE = 0, 1, 2
MAP_PRIVATE, MAP_ANONYMOUS = 0x02, 0x20


@pytest.fixture
def pages():
    """Two readable pages followed by one that cannot be read: a read past
    the end of the second page crashes the test."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,
                          ctypes.c_int, ctypes.c_long]
    libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    base = libc.mmap(None, 3 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
    assert base not in (None, ctypes.c_void_p(-1).value)
    assert libc.mprotect(base + 2 * PAGE, PAGE, PROT_NONE) == 0
    yield base
    libc.munmap(base, 3 * PAGE)


def placed(base, raw, where):
    """raw written at offset where of the readable pages, or so that it ends
    with their last byte (where -1, or raw too long for where); its
    address."""
    at = base + 2 * PAGE - len(raw)
    if 0 <= where < 2 * PAGE - len(raw):
        at = base + where
    ctypes.memset(base, 0x41, 2 * PAGE)  # no stray terminator after raw
    ctypes.memmove(at, raw, len(raw))
    return at


PLACES = [0, 2 * PAGE - 64, -1]  # a page's start, 64 bytes before the end, at the end

WIDE = ["", "a", "x" * 31, "x" * 32, "x" * 33, "x" * 200, "y" * 3000,
        "x" * 31 + "\U0001F600",  # a surrogate pair across the first piece's end
        "\ud800a", "a\udc00", "\u4e2d\u6587",
        "a\u0100b"]  # 61 00 00 01 62 00: an odd 00 00 that is no terminator


@pytest.mark.parametrize("where", PLACES)
@pytest.mark.parametrize("text", WIDE, ids=lambda t: ascii(t) if len(t) < 9 else "%d+" % len(t))
def test_wide_texts_end_at_their_terminator(pages, text, where):
    raw = text.encode("utf-16-le", "surrogatepass") + b"\0\0"
    assert _capi.wide_text(placed(pages, raw, where)) == text


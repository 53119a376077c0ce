"""Exception dictionaries (lexicons): entries, lexicons and managers.

A Lexicon is one dictionary of the library: read-only over an archive image
that is mapped and searched in place (Lexicon.open), or read-write in memory
(Lexicon(), Lexicon.from_text). Entries are Entry values. A Manager asks
several lexicons in order.

Threads: every call into the library releases the GIL. A read-only lexicon
may be shared by any number of Python threads: lookups and walks run side by
side, each walk on an iterator of its own. A read-write one may be shared as
well; its changes (add, remove, set_info) run alone, after the lookups in
progress. Closing a lexicon that other threads still use is refused to them
afterwards (ValueError, or VxError 0x80010189 for a call already on its way),
never a crash: the image stays mapped until the last call that reads it has
returned.
"""

from __future__ import annotations

import ctypes
import io
import mmap
import os
import struct
import threading
from ctypes import byref, c_uint32, c_void_p
from typing import (Any, BinaryIO, Dict, Iterable, Iterator, List, NamedTuple, Optional, Sequence,
                    Tuple, Union)

from . import _capi
from . import status as _status
from ._capi import Handle, VxError, check, lib

# ---- contents, representations and formats ------------------------------------------------------

CONTENT_BROAD_NARROWS = 0
CONTENT_USERWORDS = 1
CONTENT_ORTHOGRAPHIC = 2

REPR_SZZ_STRING = 0  # a list of narrow texts: list[str]
REPR_BINARY = 1  # raw bytes: bytes
REPR_SZ_STRING = 2  # one narrow text: str
REPR_WSZ_STRING = 3  # one UTF-16 text: str

ANY = 0xFFFFFFFF  # a filter word that matches any Content or POS
MODEL_SIZE = 128

# Stream formats of from_text and to_text, by name or number.
FORMATS = {"utf8": 0, "utf16le": 2, "utf16be": 3}

# The content each representation goes with, taken when none is given.
_CONTENT_OF = {REPR_SZZ_STRING: CONTENT_BROAD_NARROWS, REPR_BINARY: CONTENT_USERWORDS,
               REPR_SZ_STRING: CONTENT_ORTHOGRAPHIC, REPR_WSZ_STRING: CONTENT_ORTHOGRAPHIC}

PathOrFile = Union[str, "os.PathLike[str]", BinaryIO]
Data = Union[str, bytes, List[str]]

# ---- entries -------------------------------------------------------------------------------------


class _EntryFields(NamedTuple):
    data: Data
    content: int
    representation: int
    language: Optional[str]
    model: Optional[bytes]
    engine: Optional[str]
    pos: int


def _word(value: Any, what: str) -> int:
    if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= 0xFFFFFFFF:
        raise ValueError("%s must be an unsigned 32-bit number, not %r" % (what, value))
    return value


def _text(value: Any, what: str) -> Optional[str]:
    if value is None:
        return None
    if not isinstance(value, str) or "\0" in value:
        raise ValueError("%s must be a text without U+0000, not %r" % (what, value))
    return value


def _model_block(model: Any) -> bytes:
    """A Model as the block of MODEL_SIZE bytes the library compares: a
    shorter one ended by a 0 and padded with blanks, as the text form reads
    one."""
    if not isinstance(model, (bytes, bytearray)) or len(model) > MODEL_SIZE:
        raise ValueError("model must be bytes, at most %d of them" % MODEL_SIZE)
    model = bytes(model)
    return model if len(model) == MODEL_SIZE else (model + b"\0").ljust(MODEL_SIZE, b" ")


class Entry(_EntryFields):
    """One entry of a lexicon: an immutable value.

    data is the entry's data as its representation suggests: a str for
    REPR_SZ_STRING and REPR_WSZ_STRING, a list of str for REPR_SZZ_STRING and
    bytes for REPR_BINARY (and for any representation the library does not
    name). Without a representation it follows from the data's type (str:
    SZ_STRING, list: SZZ_STRING, bytes: BINARY); without a content it follows
    from the representation (SZZ: BROAD_NARROWS, BINARY: USERWORDS, SZ and
    WSZ: ORTHOGRAPHIC). pos defaults to ANY, which is what the text form
    reads (it carries no POS). model is a block of MODEL_SIZE bytes; a
    shorter one is ended by a 0 and padded with blanks, as the text form
    reads one.

    Narrow texts are UTF-8 (a byte that is not, as a lone surrogate, so that
    it goes back as it came); a text stops at its first 0, which a str must
    not hold, and the texts of a list must not be empty (an empty one ends
    the list)."""

    __slots__ = ()

    def __new__(cls, data: Data, content: Optional[int] = None,
                representation: Optional[int] = None, language: Optional[str] = None,
                model: Optional[bytes] = None, engine: Optional[str] = None,
                pos: int = ANY) -> "Entry":
        if representation is None:
            if isinstance(data, str):
                representation = REPR_SZ_STRING
            elif isinstance(data, (list, tuple)):
                representation = REPR_SZZ_STRING
            elif isinstance(data, (bytes, bytearray, memoryview)):
                representation = REPR_BINARY
            else:
                raise TypeError("entry data must be str, a list of str or bytes, not %s" %
                                type(data).__name__)
        _word(representation, "representation")
        if representation in (REPR_SZ_STRING, REPR_WSZ_STRING):
            if not isinstance(data, str):
                raise TypeError("the data of a string entry is a str")
            _text(data, "the data of a string entry")
        elif representation == REPR_SZZ_STRING:
            if not isinstance(data, (list, tuple)):
                raise TypeError("the data of a string-list entry is a list of str")
            data = list(data)
            for item in data:
                if _text(item, "each text of a string list") == "":
                    raise ValueError("the texts of a string list cannot be empty")
        else:
            if not isinstance(data, (bytes, bytearray, memoryview)):
                raise TypeError("the data of a binary entry is bytes")
            data = bytes(data)
        if content is None:
            content = _CONTENT_OF.get(representation, CONTENT_ORTHOGRAPHIC)
        _word(content, "content")
        _word(pos, "pos")
        _text(language, "language")
        _text(engine, "engine")
        if model is not None:
            model = _model_block(model)
        return tuple.__new__(cls, (data, content, representation, language, model, engine, pos))

    def _replace(self, **changes: Any) -> "Entry":  # type: ignore[override]
        """A copy with some fields changed, checked as the constructor checks."""
        fields = self._asdict()
        fields.update(changes)
        return Entry(**fields)

    def _bytes(self) -> bytes:
        """The data as the library stores it."""
        r, data = self.representation, self.data
        if r == REPR_SZ_STRING:
            return _capi.narrow(data)  # type: ignore[arg-type]
        if r == REPR_WSZ_STRING:
            return _capi.wide(data)  # type: ignore[arg-type]
        if r == REPR_SZZ_STRING:
            return b"".join(_capi.narrow(t) for t in data) + b"\0"  # type: ignore[union-attr]
        return data  # type: ignore[return-value]


_new_entry = tuple.__new__


def _data_of(representation: int, raw: bytes) -> Data:
    """An entry's data bytes as the type its representation suggests."""
    if representation == REPR_SZ_STRING:
        return raw.split(b"\0", 1)[0].decode("utf-8", "surrogateescape")
    if representation == REPR_SZZ_STRING:
        texts = []
        for part in raw.split(b"\0"):
            if not part:
                break
            texts.append(part.decode("utf-8", "surrogateescape"))
        return texts
    if representation == REPR_WSZ_STRING:
        end = raw.find(b"\0\0")
        while end >= 0 and end % 2:
            end = raw.find(b"\0\0", end + 1)
        return _capi.utf16_decode(raw if end < 0 else raw[:end], "surrogatepass", True)[0]
    return raw


def _layout(record: Any) -> struct.Struct:
    """The struct format of a ctypes record: its fields at the offsets and
    its size as ctypes lays them out."""
    codes = {c_uint32: "I", ctypes.c_char_p: "P", c_void_p: "P"}
    pad = lambda size: "%dx" % size if size else ""
    form, at = "@", 0
    for name, kind in record._fields_:
        field = getattr(record, name)
        form += pad(field.offset - at) + codes[kind]
        at = field.offset + field.size
    layout = struct.Struct(form + pad(ctypes.sizeof(record) - at))
    assert layout.size == ctypes.sizeof(record)
    return layout


# An entry record; unpacked whole, which is cheaper than reading its fields
# one by one through ctypes, and an array of them in one pass.
_RECORD = _layout(_capi.EntryRecord)
_STRIDE = _RECORD.size


def _entries(address: int, count: int, cache: Optional[Dict[Tuple[int, int, int], Tuple]]) \
        -> List[Entry]:
    """Entry values of an entry array of the library. With a cache, the
    attributes a sub-dictionary's entries share (their Language, Model and
    Engine texts, at the same addresses) are converted once; it may only be
    kept while those addresses cannot change (None: for this array alone)."""
    memory = _capi.memory
    if cache is None:
        cache = {}
    # Most words have one entry, which is unpacked on its own.
    records = ((_RECORD.unpack_from(memory, address),) if count == 1 else
               _RECORD.iter_unpack(memory[address:address + _STRIDE * count]))
    out = []
    for content, representation, pos, language, model, engine, data, size in records:
        where = (language, model, engine)
        shared = cache.get(where)
        if shared is None:
            shared = cache[where] = (_capi.narrow_text(language),
                                     memory[model:model + MODEL_SIZE].tobytes() if model else None,
                                     _capi.narrow_text(engine))
        raw = memory[data:data + size].tobytes()
        if representation == REPR_SZ_STRING:
            end = raw.find(b"\0")
            value: Data = (raw if end < 0 else raw[:end]).decode("utf-8", "surrogateescape")
        else:
            value = _data_of(representation, raw)
        out.append(_new_entry(Entry, (value, content, representation, shared[0], shared[1],
                                      shared[2], pos)))
    return out


def _filter(content: Optional[int], pos: Optional[int], language: Optional[str],
            model: Optional[bytes], engine: Optional[str]) -> Optional[_capi.FilterRecord]:
    """The library's filter record; None when nothing narrows the lookup."""
    if content is None and pos is None and language is None and model is None and engine is None:
        return None
    if model is not None:
        model = _model_block(model)
    return _capi.FilterRecord(ANY if content is None else _word(content, "content"),
                              ANY if pos is None else _word(pos, "pos"),
                              None if language is None else _capi.narrow(language),
                              model,
                              None if engine is None else _capi.narrow(engine))


# ---- converters ----------------------------------------------------------------------------------


class _Converters:
    """A broker object on a class directory and a resource object that carries
    it, so that text streams reach the character-set converters of that
    directory; without a directory, the default resource (UTF-8 and UTF-16
    only)."""

    def __init__(self, class_dir: Optional[str]) -> None:
        self.cls = c_void_p()
        self.object = c_void_p()
        self.resource = _capi.NULL_HANDLE
        if class_dir is None:
            return
        if not os.path.isdir(class_dir):
            raise FileNotFoundError("not a class directory: %s" % class_dir)
        try:
            check(lib.brk_ClassOpenEx(byref(self.cls), _capi.path_bytes(class_dir), 0, 0,
                                      _capi.NULL_HANDLE, None), class_dir)
            check(lib.brk_ObjOpen(byref(self.object), None, None, self.cls, None), class_dir)
            resource = Handle()
            check(lib.rsrc_Open(0, None, self.object, None, byref(resource)), "resource")
            self.resource = resource
        except VxError:
            self.close()
            raise

    def close(self) -> None:
        if self.resource.object:
            lib.rsrc_Close(self.resource)
            self.resource = _capi.NULL_HANDLE
        if self.object.value:
            lib.brk_ObjClose(self.object)
            self.object = c_void_p()
        if self.cls.value:
            lib.brk_ClassClose(self.cls)
            self.cls = c_void_p()


_shipped: Optional[_Converters] = None
_shipped_lock = threading.Lock()


def _converters(class_dir: Optional[str]) -> Tuple[_Converters, bool]:
    """The converters for a lexicon and whether the lexicon owns them: those of
    class_dir, or (shared by every lexicon, kept for the process) those that
    came with the library."""
    global _shipped
    if class_dir is not None:
        return _Converters(os.fspath(class_dir)), True
    with _shipped_lock:
        if _shipped is None:
            dirs = _capi.shipped_class_dirs()
            _shipped = _Converters(dirs[0] if dirs else None)
    return _shipped, False


# ---- streams -------------------------------------------------------------------------------------


def _format(format: Union[str, int, None]) -> int:
    if isinstance(format, str):
        if format not in FORMATS:
            raise ValueError("format is one of %s, not %r" % (", ".join(FORMATS), format))
        return FORMATS[format]
    return _word(format, "format")


class _Source:
    """Feeds a file to the stream reader's callback; keeps the exception a
    read raised for the caller."""

    def __init__(self, file: BinaryIO, head: bytes = b"") -> None:
        self.file = file
        self.head = head
        self.error: Optional[BaseException] = None

    def read(self, _: Any, block: int, count: Any) -> int:
        try:
            want = count[0]
            data, self.head = self.head[:want], self.head[want:]
            if len(data) < want:
                more = self.file.read(want - len(data))
                if isinstance(more, str):
                    raise TypeError("a text stream is read from a binary file")
                data += more or b""
            ctypes.memmove(block, data, len(data))
            count[0] = len(data)
            return 0
        except BaseException as error:  # handed back to the caller after the call
            self.error = error
            return 1


def _open_file(target: PathOrFile, mode: str) -> Tuple[BinaryIO, bool]:
    if isinstance(target, (str, bytes, os.PathLike)):
        return open(target, mode), True  # type: ignore[return-value]
    if isinstance(target, io.TextIOBase):
        raise TypeError("text streams are read and written as bytes: open the file in binary mode")
    return target, False


# ---- lexicons ------------------------------------------------------------------------------------


class LexiconInfo(NamedTuple):
    """What edct_DctGetInfo tells of a dictionary."""
    name: Optional[str]
    description: Optional[str]
    character_set: Optional[str]
    scrambled: bool
    keys: int
    entries: int


# Each thread's out-parameters of a lookup, made once: an entry array
# pointer, a count and references to both for the call.
_slots = threading.local()


def _out_slots() -> Tuple[c_void_p, c_uint32, Any, Any]:
    entries, count = c_void_p(), c_uint32()
    return entries, count, byref(entries), byref(count)


_KEEP: Any = object()
_ENDED = _status.VX_EDCT_ITERATOR_ENDED
_NOT_FOUND = _status.VX_EDCT_NOT_FOUND
_HEADER_WORDS = struct.Struct("=II")
_IMAGE_TOP_SIZE = 24
# Images whose close failed when they were collected: kept mapped, since the
# library may still hold their dictionary.
_kept_alive: List[Any] = []


class Lexicon(_capi.Closable):
    """One dictionary of the library.

    Lexicon() is an empty read-write dictionary; Lexicon.open(path) maps an
    archive image and opens it read-only in place; Lexicon.from_text(...)
    reads a text stream into a read-write one.

    lex[word] gives the entries of word (KeyError when it has none), in the
    library's order (sub-dictionaries in creation order, newest entry first
    within each); lex.get(word, default), word in lex and len(lex) (its
    number of keys) work as for a dict, and iterating a lexicon yields
    (word, entries) pairs in the dictionary's order. Every failing call of
    the library raises VxError. A lexicon is a context manager that closes
    it."""

    def __init__(self, *, class_dir: "Optional[str | os.PathLike[str]]" = None) -> None:
        self._open(None, False, class_dir)

    # ---- opening and closing ---------------------------------------------------------------------

    def _open(self, image: Optional[int], read_only: bool, class_dir: Any,
              keep: Tuple[Any, ...] = (None,)) -> None:
        self._keep: Optional[Tuple[Any, ...]] = None
        self._converters, self._own_converters = _converters(class_dir)
        handle = Handle()
        status = lib.edct_DctOpen(self._converters.resource, image, 1 if read_only else 0, None,
                                  None, byref(handle))
        if _capi.failed(status):
            self._release_converters()
            raise VxError(status)
        self._handle = handle
        self.read_only = read_only
        # Only a read-only dictionary's texts stay at the same addresses
        # for as long as it is open.
        self._cache: Optional[Dict[Tuple[int, int, int], Tuple]] = {} if read_only else None
        self._keep = keep

    @classmethod
    def open(cls, path: "str | os.PathLike[str]", *, writable: bool = False,
             class_dir: "Optional[str | os.PathLike[str]]" = None) -> "Lexicon":
        """Maps the archive image at path and opens it read-only in place
        (writable: copies it into a read-write dictionary instead, and lets
        the file go). The mapping is private: a scrambled image is
        unscrambled in memory, never in the file."""
        lex = cls.__new__(cls)
        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            # The library trusts the size an image declares (its body, or
            # the whole image when scrambled) to be readable: a file too
            # short for it is refused before the library sees it.
            head = f.read(8)
            if size < _IMAGE_TOP_SIZE or _HEADER_WORDS.unpack(head)[1] > size:
                raise VxError(_status.VX_EDCT_CORRUPT_BUFFER, os.fspath(path))
            mapping = mmap.mmap(f.fileno(), size, access=mmap.ACCESS_COPY)
        # The view holds the mapping exported while the dictionary works in
        # it; a failed open lets both go with the exception.
        view = ctypes.c_char.from_buffer(mapping)
        lex._open(ctypes.addressof(view), not writable, class_dir,
                  (mapping, view) if not writable else (None,))
        if writable:
            del view
            mapping.close()
        lex.path = os.fspath(path)
        return lex

    @classmethod
    def from_text(cls, source: PathOrFile, *, format: Union[str, int, None] = None,
                  class_dir: "Optional[str | os.PathLike[str]]" = None) -> "Lexicon":
        """Reads a dictionary text stream ([Header], [SubHeader], [Data]) from a
        path or a binary file into a new read-write lexicon. format: "utf8"
        (also the character set the header's CharacterSet names, converted by
        the converter of that name in class_dir, by default in the class
        directory that came with the library), "utf16le" or "utf16be"; None
        takes UTF-16 when the text starts with a byte-order mark, else
        "utf8"."""
        lex = cls(class_dir=class_dir)
        try:
            lex.read_text(source, format=format)
        except BaseException:
            lex.close()
            raise
        return lex

    def close(self) -> None:
        """Closes the dictionary (again: nothing). Refused with VxError while a
        walk of it is open (0x801E000E) or a Manager holds it (0x801E0006);
        it then stays open."""
        if self._keep is None:
            return
        check(lib.edct_DctClose(self._handle))
        # Threads in a call still hold the mapping; it goes with the last.
        self._keep = None
        self._cache = None
        self._release_converters()

    def _release_converters(self) -> None:
        if self._own_converters:
            self._converters.close()
        self._own_converters = False

    @property
    def closed(self) -> bool:
        return self._keep is None

    def __del__(self) -> None:
        keep = getattr(self, "_keep", None)
        if keep is None:
            return
        if _capi.failed(lib.edct_DctClose(self._handle)):
            _kept_alive.append(keep)
            return
        self._keep = None
        self._release_converters()

    def _live(self) -> Tuple[Any, ...]:
        keep = self._keep
        if keep is None:
            raise ValueError("the lexicon is closed")
        return keep

    # ---- lookups ---------------------------------------------------------------------------------

    def _lookup(self, word: str, filter: Optional[_capi.FilterRecord]) -> Optional[List[Entry]]:
        keep = self._keep  # holds the image while its entries are read
        if keep is None:
            raise ValueError("the lexicon is closed")
        if not isinstance(word, str):
            raise TypeError("words are str, not %s" % type(word).__name__)
        if "\0" in word:
            raise ValueError("a word cannot hold U+0000")
        try:
            entries, count, at_entries, at_count = _slots.lookup
        except AttributeError:
            entries, count, at_entries, at_count = _slots.lookup = _out_slots()
        handle = self._handle
        status = _capi.get_entry_data(handle, _capi.utf16_encode(word + "\0", "surrogatepass")[0],
                                      filter and byref(filter), at_entries, at_count)
        if status:
            if status == _NOT_FOUND:
                return None
            raise VxError(status, repr(word))
        try:
            return _entries(entries.value, count.value, self._cache)  # type: ignore[arg-type]
        finally:
            _capi.free_entry_data(handle, entries, count)

    def lookup(self, word: str, *, content: Optional[int] = None, pos: Optional[int] = None,
               language: Optional[str] = None, model: Optional[bytes] = None,
               engine: Optional[str] = None) -> List[Entry]:
        """The entries of word in the sub-dictionaries that match the filter
        (None matches anything; a read-write sub-dictionary without Language,
        Model or Engine matches any value of it, a read-only one does not).
        KeyError when none holds it."""
        found = self._lookup(word, _filter(content, pos, language, model, engine))
        if found is None:
            raise KeyError(word)
        return found

    def __getitem__(self, word: str) -> List[Entry]:
        found = self._lookup(word, None)
        if found is None:
            raise KeyError(word)
        return found

    def get(self, word: str, default: Any = None, *, content: Optional[int] = None,
            pos: Optional[int] = None, language: Optional[str] = None,
            model: Optional[bytes] = None, engine: Optional[str] = None) -> Any:
        """The entries of word (with the filter of lookup), or default."""
        found = self._lookup(word, _filter(content, pos, language, model, engine))
        return default if found is None else found

    def __contains__(self, word: object) -> bool:
        return isinstance(word, str) and self._lookup(word, None) is not None

    # ---- walking ---------------------------------------------------------------------------------

    def __iter__(self) -> Iterator[Tuple[str, List[Entry]]]:
        """(word, entries) for every key, in the dictionary's order: read-write
        sub-dictionaries in creation order with keys in UTF-16 code-unit
        order, read-only the image's order. While a walk is open a read-write
        lexicon refuses changes (VxError 0x801E000E); the walk closes when it
        ends or is dropped."""
        self._live()
        return self._walk()

    def _walk(self) -> Iterator[Tuple[str, List[Entry]]]:
        # The iterator is opened at the first step, so that a walk that never
        # starts holds nothing open.
        keep = self._live()
        iterator = Handle()
        check(lib.edct_DctItOpen(_capi.NULL_HANDLE, self._handle, byref(iterator)))
        try:
            key, entries, count = c_void_p(), c_void_p(), c_uint32()
            at_key, at_entries, at_count = byref(key), byref(entries), byref(count)
            current, increment = _capi.it_current, _capi.it_increment
            # The iterator's texts stay where they are while it is open.
            cache = self._cache if self._cache is not None else {}
            wide_text = _capi.wide_text
            while True:
                status = current(iterator, at_key, at_entries, at_count, None)
                if status:
                    if status == _ENDED:
                        return
                    raise VxError(status)
                item = (wide_text(key.value), _entries(entries.value, count.value, cache)
                        if count.value else [])
                status = increment(iterator)
                if status:
                    raise VxError(status)
                yield item  # type: ignore[misc]
        finally:
            lib.edct_DctItClose(iterator)
            del keep

    def words(self) -> Iterator[str]:
        """The keys, in the dictionary's order."""
        for word, _ in self:
            yield word

    def __len__(self) -> int:
        return self.info.keys

    # ---- information -----------------------------------------------------------------------------

    @property
    def info(self) -> LexiconInfo:
        """Name, description, character set, whether the image was scrambled,
        and the key and entry counts."""
        keep = self._live()  # a read-only one's texts lie in its image
        record = _capi.InfoRecord()
        check(lib.edct_DctGetInfo(self._handle, byref(record)))
        try:
            w = _capi.wide_text
            return LexiconInfo(w(record.name), w(record.description), w(record.character_set),
                               bool(record.scrambled), record.key_count, record.entry_count)
        finally:
            lib.edct_DctFreeInfo(self._handle, byref(record))
            del keep

    def set_info(self, *, name: Optional[str] = _KEEP, description: Optional[str] = _KEEP,
                 character_set: Optional[str] = _KEEP) -> None:
        """Sets the texts given (None clears one) of a read-write lexicon;
        the others stay."""
        self._live()
        now = self.info
        texts = [now.name if name is _KEEP else name,
                 now.description if description is _KEEP else description,
                 now.character_set if character_set is _KEEP else character_set]
        buffers = [None if t is None else ctypes.create_string_buffer(_capi.wide(t)) for t in texts]
        record = _capi.InfoRecord(*[None if b is None else ctypes.addressof(b) for b in buffers])
        check(lib.edct_DctSetInfo(self._handle, byref(record)))

    # ---- changes ---------------------------------------------------------------------------------

    def add(self, word: str, *entries: Union[Entry, Iterable[Entry]]) -> None:
        """Adds entries under word, in the order given (each an Entry, or an
        iterable of them). The library copies them. An entry that fails ends
        the call; those before it stay."""
        self._live()
        flat: List[Entry] = []
        for item in entries:
            if isinstance(item, Entry):
                flat.append(item)
            else:
                for e in item:
                    if not isinstance(e, Entry):
                        raise TypeError("entries are Entry values, not %s" % type(e).__name__)
                    flat.append(e)
        if not flat:
            return
        records = (_capi.EntryRecord * len(flat))()
        for record, e in zip(records, flat):
            data = e._bytes()
            record.content, record.representation, record.pos = e.content, e.representation, e.pos
            record.language = None if e.language is None else _capi.narrow(e.language)
            record.model = e.model
            record.engine = None if e.engine is None else _capi.narrow(e.engine)
            record.data, record.size = data, len(data)
        check(lib.edct_DctAddEntry(self._handle, _capi.wide(word), records, len(flat)), repr(word))

    def remove(self, word: str) -> None:
        """Removes every entry of word; KeyError when it has none."""
        self._live()
        status = lib.edct_DctRemoveEntry(self._handle, _capi.wide(word))
        if status == _NOT_FOUND:
            raise KeyError(word)
        check(status, repr(word))

    __delitem__ = remove

    # ---- images and texts ------------------------------------------------------------------------

    def image(self, *, scramble: bool = False, swap: bool = False) -> bytes:
        """The archive image of a read-write lexicon (swap: for a host of the
        other byte order)."""
        self._live()
        size = c_uint32(0)
        check(lib.edct_DctArchive(self._handle, None, byref(size), int(swap), int(scramble)))
        buffer = ctypes.create_string_buffer(size.value)
        check(lib.edct_DctArchive(self._handle, buffer, byref(size), int(swap), int(scramble)))
        return buffer.raw[:size.value]

    def save(self, path: "str | os.PathLike[str]", *, scramble: bool = False,
             swap: bool = False) -> None:
        """Writes the archive image of a read-write lexicon to path."""
        image = self.image(scramble=scramble, swap=swap)
        with open(path, "wb") as f:
            f.write(image)

    def read_text(self, source: PathOrFile, *, format: Union[str, int, None] = None) -> None:
        """Reads a text stream into this read-write lexicon (see from_text).
        A line that fails ends the read; the entries of the lines before it
        stay."""
        self._live()
        file, own = _open_file(source, "rb")
        try:
            head = b""
            if format is None:
                head = file.read(2)
                format = {b"\xff\xfe": "utf16le", b"\xfe\xff": "utf16be"}.get(head, "utf8")
            feeder = _Source(file, head)
            callback = _capi.ReadCallback(feeder.read)
            status = lib.edct_DctReadStream(self._handle, callback, _format(format), None)
            if feeder.error is not None:
                raise feeder.error
            check(status, getattr(file, "name", None))
        finally:
            if own:
                file.close()

    def to_text(self, target: Optional[PathOrFile] = None, *,
                format: Union[str, int] = "utf8") -> Optional[bytes]:
        """Writes the lexicon as a text stream to a path or a binary file, or
        returns its bytes without a target. format: "utf8" (or the character
        set the lexicon's CharacterSet names, through the converters it was
        opened with), "utf16le" or "utf16be" (in the host's order)."""
        self._live()
        chunks: List[bytes] = []
        error: List[BaseException] = []

        def write(_: Any, block: int, count: int) -> int:
            try:
                chunks.append(ctypes.string_at(block, count))
                return 0
            except BaseException as e:
                error.append(e)
                return 1

        callback = _capi.WriteCallback(write)
        status = lib.edct_DctWriteStream(self._handle, callback, _format(format), None)
        if error:
            raise error[0]
        check(status)
        text = b"".join(chunks)
        if target is None:
            return text
        file, own = _open_file(target, "wb")
        try:
            file.write(text)
        finally:
            if own:
                file.close()
        return None

    def __repr__(self) -> str:
        if self._keep is None:
            return "<Lexicon closed>"
        kind = "read-only" if self.read_only else "read-write"
        return "<Lexicon %s, %d keys>" % (kind, len(self))


# ---- managers ------------------------------------------------------------------------------------


class Answer(NamedTuple):
    """A manager's answer: the lexicon that held the word, and its entries."""
    lexicon: Lexicon
    entries: List[Entry]


class Manager(_capi.Closable):
    """A list of lexicons asked in order: the first that holds a word answers.

    A lexicon on a manager cannot be closed until the manager lets it go
    (remove, or close the manager). A manager is a context manager that
    closes it."""

    def __init__(self, lexicons: Sequence[Lexicon] = ()) -> None:
        handle = Handle()
        check(lib.edct_DctMgrOpen(_capi.NULL_HANDLE, byref(handle)))
        self._handle: Optional[Handle] = handle
        self._lexicons: Dict[Tuple[Optional[int], int], Lexicon] = {}
        try:
            for lex in lexicons:
                self.append(lex)
        except BaseException:
            self.close()
            raise

    def _live(self) -> Handle:
        if self._handle is None:
            raise ValueError("the manager is closed")
        return self._handle

    def _register(self, lex: Lexicon, front: bool) -> None:
        lex._live()
        check(lib.edct_DctMgrRegisterDct(self._live(), lex._handle, int(front)))
        self._lexicons[_capi.handle_key(lex._handle)] = lex

    def append(self, lex: Lexicon) -> None:
        """Puts a lexicon at the end of the list (asked last)."""
        self._register(lex, False)

    def prepend(self, lex: Lexicon) -> None:
        """Puts a lexicon at the head of the list (asked first)."""
        self._register(lex, True)

    def promote(self, lex: Lexicon) -> None:
        """Moves a lexicon of the list to its head."""
        check(lib.edct_DctMgrPromoteDct(self._live(), lex._handle))

    def remove(self, lex: Lexicon) -> None:
        """Takes a lexicon out of the list."""
        check(lib.edct_DctMgrUnregisterDct(self._live(), lex._handle))
        self._lexicons.pop(_capi.handle_key(lex._handle), None)

    @property
    def lexicons(self) -> List[Lexicon]:
        """The lexicons in the order they are asked."""
        handle = self._live()
        count = c_uint32(0)
        check(lib.edct_DctMgrGetRegisteredDcts(handle, None, byref(count)))
        handles = (Handle * max(count.value, 1))()
        check(lib.edct_DctMgrGetRegisteredDcts(handle, handles, byref(count)))
        return [self._lexicons[_capi.handle_key(h)] for h in handles[:count.value]]

    def __len__(self) -> int:
        return len(self.lexicons)

    def _ask(self, word: str, filter: Optional[_capi.FilterRecord]) -> Optional[Answer]:
        handle = self._live()
        if not isinstance(word, str):
            raise TypeError("words are str, not %s" % type(word).__name__)
        key = _capi.wide(word)
        try:
            entries, count, at_entries, at_count = _slots.lookup
        except AttributeError:
            entries, count, at_entries, at_count = _slots.lookup = _out_slots()
        who = Handle()
        status = _capi.mgr_get_entry_data(handle, key, filter and byref(filter), at_entries,
                                          at_count, byref(who))
        if status == _NOT_FOUND:
            return None
        check(status, repr(word))
        lex = self._lexicons[_capi.handle_key(who)]
        try:
            return Answer(lex, _entries(entries.value, count.value,  # type: ignore[arg-type]
                                        lex._cache))
        finally:
            _capi.free_entry_data(who, entries, count)

    def lookup(self, word: str, *, content: Optional[int] = None, pos: Optional[int] = None,
               language: Optional[str] = None, model: Optional[bytes] = None,
               engine: Optional[str] = None) -> Answer:
        """The first lexicon that holds word (with the filter of
        Lexicon.lookup) and its entries; KeyError when none does."""
        answer = self._ask(word, _filter(content, pos, language, model, engine))
        if answer is None:
            raise KeyError(word)
        return answer

    def __getitem__(self, word: str) -> Answer:
        return self.lookup(word)

    def get(self, word: str, default: Any = None) -> Any:
        answer = self._ask(word, None)
        return default if answer is None else answer

    def __contains__(self, word: object) -> bool:
        return isinstance(word, str) and self._ask(word, None) is not None

    def close(self) -> None:
        """Lets every lexicon go and closes the manager (again: nothing)."""
        if self._handle is None:
            return
        check(lib.edct_DctMgrClose(self._handle))
        self._handle = None
        self._lexicons.clear()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            lib.edct_DctMgrClose(self._handle)
            self._handle = None

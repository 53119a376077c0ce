"""The broker over a class directory: its components by type, how a broker
string resolves and why, tag values, data blocks and module paths.

A ClassDirectory opens the catalogue of one directory (engines in their own
subdirectories, their add-ons below them, shared add-ons below shared/). Its
queries run on broker objects it opens as they are needed, one per engine
and default language, and keeps until it is closed. The class serialises its
work under its own lock, so a ClassDirectory may be shared by Python threads.
"""

from __future__ import annotations

import ctypes
import os
import threading
import weakref
from ctypes import byref, c_uint32, c_void_p
from typing import Any, Dict, List, NamedTuple, Optional, Tuple, Union

from . import _capi
from . import status as _status
from ._capi import VxError, check, lib

# Where a resolution found its component, and what a "/def" search made of
# an add-on (the library's BRK_FOUND_ and BRK_STEP_ values, by index).
FOUND_IN = ("engine", "engine add-ons", "shared add-ons")
VERDICTS = ("other language", "taken", "passed over")
LISTS = {1: "engine add-ons", 2: "shared add-ons"}
_VERDICT_TEXTS = {"other language": "other language: not a candidate", "taken": "best so far",
                  "passed over": "lower than the best so far"}


class Component(NamedTuple):
    """One component of a type: its broker string, NAME, VERSION, LANGUAGE
    (None where the header has none) and PRIORITY."""
    broker_string: str
    name: Optional[str]
    version: Optional[str]
    language: Optional[str]
    priority: int


class Step(NamedTuple):
    """One add-on a "/def" search looked at: the list it was in ("engine
    add-ons" or "shared add-ons"), what the search made of it ("other
    language": not a candidate; "taken": the best so far; "passed over": a
    lower PRIORITY than the best so far), its broker string, LANGUAGE and
    PRIORITY."""
    list: str
    verdict: str
    broker_string: str
    language: Optional[str]
    priority: int


def _priority_text(priority: int) -> str:
    # A PRIORITY written negative is kept as its 32-bit pattern and compared
    # unsigned; show what was written as well.
    return "%d (%d)" % (priority, priority - (1 << 32)) if priority > 0x7FFFFFFF else str(priority)


class Resolution:
    """The component a broker string resolved to (str() of it is its broker
    string), where it was found, and for a "/def" name every add-on the
    search looked at (steps) and why the winner won (reasons)."""

    def __init__(self, name: str, broker_string: str, found_in: str, steps: List[Step],
                 engine: Optional[str], language: Optional[str]) -> None:
        self.name = name
        self.broker_string = broker_string
        self.found_in = found_in
        self.steps = steps
        self.engine = engine
        self.language = language

    @property
    def by_default(self) -> bool:
        """Whether the name was a "/def" name, and the component its choice."""
        return bool(self.steps)

    @property
    def reasons(self) -> List[str]:
        """Why this component answers, as lines of text: where it was found;
        for a "/def" name the rule, every add-on the search looked at, list
        by list, and why the winner won."""
        if self.found_in == "engine":
            return ["the object's engine"]
        if not self.steps:
            where = ("the shared add-ons" if self.found_in == "shared add-ons"
                     else "the add-ons of %s" % self.engine)
            return ["exact name, found among %s" % where]
        language = ("whose LANGUAGE is %s or absent" % self.language if self.language is not None
                    else "of any LANGUAGE (the object has no default language)")
        lines = ['"/def": the add-on of highest PRIORITY (compared unsigned) whose broker string',
                 'begins with "%s", %s' % (self.name[:-4], language)]
        shown_list = None
        for s in self.steps:
            if s.list != shown_list:
                shown_list = s.list
                lines.append("candidates among the %s:" % (
                    "engine's add-ons" if s.list == "engine add-ons" else "shared add-ons"))
            lines.append("  %-24s priority %-14s language %-8s %s" % (
                s.broker_string, _priority_text(s.priority), s.language or "-",
                _VERDICT_TEXTS[s.verdict]))
        candidates = [s for s in self.steps
                      if s.list == self.found_in and s.verdict != "other language"]
        winner = [s for s in candidates if s.broker_string == self.broker_string][-1]
        if len(candidates) == 1:
            why = "the only candidate"
        else:
            why = "the highest priority, %s, of %d candidates" % (
                _priority_text(winner.priority), len(candidates))
            ties = [s for s in candidates
                    if s.priority == winner.priority and s.broker_string != winner.broker_string]
            if ties:
                why += ("; %s has the same priority and the later of equal priorities wins" %
                        ties[-1].broker_string)
        if self.found_in == "shared add-ons" and self.engine is not None:
            why += "; the engine's add-ons had no candidate, so the shared ones were searched"
        lines.append("%s won: %s" % (self.broker_string, why))
        return lines

    def __str__(self) -> str:
        return self.broker_string

    def __repr__(self) -> str:
        return "<Resolution %s -> %s (%s)>" % (self.name, self.broker_string, self.found_in)


def _text(value: Union[str, None]) -> Optional[bytes]:
    return None if value is None else _capi.narrow(value)


class ClassDirectory(_capi.Closable):
    """The broker's catalogue of one class directory. A missing directory
    gives an empty catalogue. Every failing call raises VxError. A context
    manager that closes it."""

    def __init__(self, path: "str | os.PathLike[str]") -> None:
        cls = c_void_p()
        check(lib.brk_ClassOpenEx(byref(cls), _capi.path_bytes(path), 0, 0, _capi.NULL_HANDLE,
                                  None), os.fspath(path))
        self.path = os.fspath(path)
        self._cls: Optional[c_void_p] = cls
        self._objects: Dict[Tuple[Optional[str], Optional[str]], c_void_p] = {}
        self._views = 0  # data views still held: their blocks need their objects
        self._lock = threading.Lock()

    # ---- objects -----------------------------------------------------------------------

    def _object(self, engine: Optional[str], language: Optional[str] = None) -> c_void_p:
        """The broker object on engine (None: without engine) with a default
        language, opened at the first use."""
        with self._lock:
            if self._cls is None:
                raise ValueError("the class directory is closed")
            key = (engine or None, language)
            found = self._objects.get(key)
            if found is None:
                found = c_void_p()
                check(lib.brk_ObjOpen(byref(found), _text(engine), _text(language), self._cls,
                                      None), engine or "object without engine")
                self._objects[key] = found
            return found

    def _object_for(self, engine: Optional[str], name: str) -> c_void_p:
        """The object a tag, data or info query runs on: on the engine given,
        else on the component when it names an engine, else on none."""
        if engine is not None:
            return self._object(engine)
        head = name.split(":", 1)[0]
        try:
            return self._object(head)
        except VxError as error:
            if error.status != _status.VX_BRK_NO_ENGINE:
                raise
        return self._object(None)

    # ---- queries ------------------------------------------------------------------------

    def components(self, type: str, *, engine: Optional[str] = None) -> List[Component]:
        """The engines whose COMPTYPE is type (ASRENGINE, TTSENGINE, FXENGINE),
        or when there are none the add-ons of that type: those of engine
        first, then the shared ones."""
        obj = self._object(engine)
        out = ctypes.POINTER(_capi.ComponentList)()
        check(lib.brk_ComponentListQuery(obj, _capi.narrow(type), byref(out)), type)
        try:
            w, n = _capi.wide_text, _capi.narrow_text
            return [Component(n(e.broker_string), w(e.name), n(e.version), n(e.language),
                              e.priority) for e in out.contents.entries[:out.contents.count]]
        finally:
            lib.brk_ComponentListRelease(obj, out)

    def resolve(self, name: str, *, engine: Optional[str] = None,
                language: Optional[str] = None) -> Resolution:
        """What name resolves to for an object on engine (None: without one)
        with the default language given, as an interface query would resolve
        it, loading nothing: the object's engine, or the add-on an exact or
        "/def" name names. VxError 0x80150104 when it names nothing."""
        obj = self._object(engine, language)
        steps: List[Step] = []

        def visit(_: Any, step: Any) -> None:
            s = step.contents
            steps.append(Step(LISTS.get(s.pass_, str(s.pass_)), VERDICTS[s.verdict],
                              _capi.wide_text(s.broker_string) or "",
                              _capi.wide_text(s.language), s.priority))

        visitor = _capi.StepVisitor(visit)
        where, out = c_uint32(), c_void_p()
        check(lib.brk_ResolveQuery(obj, _capi.narrow(name), visitor, None, byref(where),
                                   byref(out)), name)
        try:
            found = _capi.wide_text(out.value) or ""
        finally:
            lib.brk_InfoRelease(obj, out)
        return Resolution(name, found, FOUND_IN[where.value], steps, engine, language)

    def tag(self, name: str, tag: str, *, engine: Optional[str] = None) -> str:
        """The value of tag in the header of the engine or add-on name
        ("addon:block" looks among that DATABLOCK's children)."""
        obj = self._object_for(engine, name)
        value = c_void_p()
        check(lib.brk_TagQuery(obj, _capi.narrow(name), _capi.wide(tag), byref(value)),
              "%s %s" % (name, tag))
        return _capi.wide_text(value.value) or ""

    def info(self, name: str, *, engine: Optional[str] = None) -> str:
        """The module path of an engine or add-on; for a "/def" name the broker
        string of the add-on it chose."""
        obj = self._object_for(engine, name)
        out = c_void_p()
        check(lib.brk_InfoQuery(obj, _capi.narrow(name), byref(out)), name)
        try:
            return _capi.wide_text(out.value) or ""
        finally:
            lib.brk_InfoRelease(obj, out)

    def data(self, name: str, *, engine: Optional[str] = None,
             view: bool = False) -> Union[bytes, memoryview]:
        """The bytes of the data block "addon:name" ("addon" alone: its block
        "data"). view: a read-only memoryview of the mapped block instead of
        a copy; the block stays mapped and open until the view and every view
        made from it are released, and the class directory cannot be closed
        before that (VxError 0x80150107)."""
        obj = self._object_for(engine, name)
        block = c_void_p()
        check(lib.brk_DataOpen(obj, _capi.narrow(name), byref(block)), name)
        try:
            size = c_uint32()
            check(lib.brk_DataSizeQuery(obj, block, byref(size)), name)
            if size.value == 0:
                return memoryview(b"") if view else b""
            mapped = c_void_p()
            check(lib.brk_DataMap(obj, block, 0, 0, byref(mapped)), name)
        except BaseException:
            lib.brk_DataClose(obj, block)
            raise
        if not view:
            try:
                return ctypes.string_at(mapped.value, size.value)
            finally:
                lib.brk_DataUnmap(obj, block, mapped)
                check(lib.brk_DataClose(obj, block), name)
        # The view's buffer is an array over the mapping; when the last view
        # of it goes, the mapping is undone and the block closed.
        array = type("MappedBlock", (ctypes.c_ubyte * size.value,), {}).from_address(mapped.value)
        with self._lock:
            self._views += 1
        weakref.finalize(array, self._unmap, obj, block, mapped)
        return memoryview(array).cast("B").toreadonly()

    def _unmap(self, obj: c_void_p, block: c_void_p, mapped: c_void_p) -> None:
        lib.brk_DataUnmap(obj, block, mapped)
        lib.brk_DataClose(obj, block)
        with self._lock:
            self._views -= 1

    # ---- closing ----------------------------------------------------------------------------

    def close(self) -> None:
        """Closes the objects and the class (again: nothing). Refused with
        VxError while a data view is still held (0x80150107); the class
        directory then stays usable."""
        with self._lock:
            if self._cls is None:
                return
            # The class would refuse its close as well, but only after the
            # objects the blocks are closed through had gone.
            if self._views:
                raise VxError(_status.VX_BRK_NOT_RELEASED, "%d data view(s) held" % self._views)
            for key, obj in list(self._objects.items()):
                check(lib.brk_ObjClose(obj))
                del self._objects[key]
            check(lib.brk_ClassClose(self._cls))
            self._cls = None

    @property
    def closed(self) -> bool:
        return self._cls is None

    def __del__(self) -> None:
        try:
            self.close()
        except (VxError, AttributeError):
            pass


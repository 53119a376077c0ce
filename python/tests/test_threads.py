"""Lexicons shared between Python threads: eight threads look up and walk
one read-only lexicon, a library call blocked in one thread leaves the
others running (the GIL is released), and a close beside running lookups
refuses them cleanly."""

import io
import random
import threading

import pytest

from vxcom02w import Entry, Lexicon, VxError

THREADS = 8


def word(i):
    return "w%05d%s" % (i, "é" if i % 7 == 0 else "")


@pytest.fixture(scope="module")
def shared(tmp_path_factory):
    """A read-only lexicon of 10 000 keys (every 10th with two entries) and
    what each key holds."""
    lex = Lexicon()
    want = {}
    for i in range(10000):
        entries = [Entry("p %d" % i, language="en-US")]
        if i % 10 == 0:
            entries.insert(0, Entry("q %d" % i, language="en-US"))
        lex.add(word(i), *reversed(entries))  # added oldest first, looked up newest first
        want[word(i)] = entries
    path = tmp_path_factory.mktemp("threads") / "shared.img"
    lex.save(path)
    lex.close()
    ro = Lexicon.open(path)
    yield ro, want
    ro.close()


def run_threads(target, count=THREADS):
    errors = []

    def guarded(n):
        try:
            target(n)
        except BaseException as e:  # reported by the test below
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(n,), daemon=True) for n in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(600)  # guards against a hang only; never a figure
    assert not any(t.is_alive() for t in threads), "threads did not finish"
    return errors


def test_eight_threads_look_up_and_walk_one_read_only_lexicon(shared):
    lex, want = shared
    expected_walk = list(lex)
    assert dict(expected_walk) == want
    start = threading.Barrier(THREADS)

    def work(n):
        order = list(want)
        random.Random(n).shuffle(order)
        start.wait()
        for w in order:
            assert lex[w] == want[w], w
            assert ("x" + w) not in lex
        if n % 2 == 0:
            assert list(lex) == expected_walk

    assert run_threads(work) == []


def test_a_call_that_waits_in_the_library_lets_other_threads_run():
    # Thread A reads a long text; inside its read callback it waits until
    # thread B is about to close the lexicon. B's edct_DctClose then waits in
    # the library for A's read to end, which needs A to run Python again: if
    # B held the GIL while it waits, neither would ever go on.
    lines = "".join("k%06d\tv\n" % i for i in range(20000))
    text = ("[Header]\nName = n\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\n"
            "Representation = EDCT_REPR_SZ_STRING\n[Data]\n" + lines).encode()
    lex = Lexicon()
    closing = threading.Event()
    first_block = threading.Event()

    class Source(io.RawIOBase):
        def __init__(self):
            self.rest = text

        def readable(self):
            return True

        def read(self, n=-1):
            if not first_block.is_set():
                first_block.set()
                closing.wait()
            chunk, self.rest = self.rest[:n], self.rest[n:]
            return chunk

    source = Source()

    def reader(_):
        lex.read_text(source, format="utf8")  # every read is the library's callback

    def closer(_):
        first_block.wait()
        closing.set()
        lex.close()

    errors = run_threads(lambda n: (reader if n == 0 else closer)(n), count=2)
    assert errors == []
    assert source.rest == b"" and lex.closed  # the read ended before the close


def test_a_close_beside_running_lookups_refuses_them_without_harm(shared, tmp_path):
    _, want = shared
    source = Lexicon()
    for w in list(want)[:2000]:
        source.add(w, Entry("x"))
    source.save(tmp_path / "c.img")
    source.close()
    lex = Lexicon.open(tmp_path / "c.img")
    started = threading.Barrier(THREADS + 1)
    seen = []

    def work(n):
        if n == THREADS:
            started.wait()
            lex.close()
            return
        started.wait()
        outcomes = set()
        for _ in range(20):
            for w in list(want)[:2000]:
                try:
                    assert lex[w] == [Entry("x")]
                    outcomes.add("found")
                except ValueError:  # closed before the call
                    outcomes.add("closed")
                except VxError as e:  # closed while the call was on its way
                    assert e.name == "VX_SRVSPI_SECURE_INVALID_HANDLE"
                    outcomes.add("refused")
        seen.append(outcomes)

    assert run_threads(work, count=THREADS + 1) == []
    assert lex.closed and len(seen) == THREADS
    assert all(o <= {"found", "closed", "refused"} and "closed" in o for o in seen)

"""vxcom02w: lexicons and speech components from Python, over the C library
libvxcom02W.

- Lexicon: an exception dictionary (pronunciation lexicon), read-only over a
  mapped archive image or read-write in memory; Entry: one of its entries.
- Manager: lexicons asked in order; the answer says which one held the word.
- ClassDirectory: the broker's catalogue of a class directory.
- VxError: raised by every call of the library that fails.
- status: every status word by its public name (VX_EDCT_NOT_FOUND ...).

The library is found next to the package (or where its build or install put
it), then on the system's library path, then at $VXCOM02W_LIBRARY. Calls into
it release the GIL (ctypes.CDLL); see Lexicon for what threads may share.
"""

from . import status
from ._capi import VxError, library_path
from .broker import ClassDirectory, Component, Resolution, Step
from .lexicon import (ANY, CONTENT_BROAD_NARROWS, CONTENT_ORTHOGRAPHIC, CONTENT_USERWORDS,
                      MODEL_SIZE, REPR_BINARY, REPR_SZ_STRING, REPR_SZZ_STRING, REPR_WSZ_STRING,
                      Answer, Entry, Lexicon, LexiconInfo, Manager)

__all__ = [
    "ANY", "CONTENT_BROAD_NARROWS", "CONTENT_ORTHOGRAPHIC", "CONTENT_USERWORDS", "MODEL_SIZE",
    "REPR_BINARY", "REPR_SZ_STRING", "REPR_SZZ_STRING", "REPR_WSZ_STRING", "Answer",
    "ClassDirectory", "Component", "Entry", "Lexicon", "LexiconInfo", "Manager", "Resolution",
    "Step", "VxError", "library_path", "status",
]

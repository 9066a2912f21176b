"""The run-time binding of the reader access library through ctypes."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
from typing import Optional

# The library's buffer sizes: every text and data buffer is filled without a
# length argument, so each one is made as large as the library may write.
VERSION_BYTES = 20
ATTRIBUTE_BYTES = 512
DATA_BYTES = 507
NAME_BYTES = 15

_LIBRARY_VARIABLE = "ULXREADER_LIBRARY"


def _candidates() -> list[str]:
    explicit = os.environ.get(_LIBRARY_VARIABLE)
    if explicit:
        # An explicit path is the caller's choice: nothing else is tried, so a
        # wrong path fails loudly instead of quietly loading another copy.
        return [explicit]
    if sys.platform == "win32":
        return ["ULXReader.dll"]
    names = ["libULXReader.so.1"]
    found = ctypes.util.find_library("ULXReader")
    if found and found not in names:
        names.append(found)
    return names


class _Library:
    """The seven functions, bound once with their argument and result types."""

    def __init__(self, handle: ctypes.CDLL) -> None:
        c_int_p = ctypes.POINTER(ctypes.c_int)
        c_ubyte_p = ctypes.POINTER(ctypes.c_ubyte)
        self.handle = handle

        def bind(name: str, restype: Optional[type], *argtypes: type):  # noqa: ANN202
            function = getattr(handle, name)
            function.restype = restype
            function.argtypes = list(argtypes)
            return function

        self.get_version = bind("ULX_GetVersion", ctypes.c_int, ctypes.c_char_p)
        self.get_port_list = bind("ULX_GetPortList", ctypes.c_int, c_int_p, c_int_p)
        self.get_port_attributes = bind(
            "ULX_GetPortAttributes", ctypes.c_int, ctypes.c_int, c_int_p, ctypes.c_char_p
        )
        self.open_port = bind("ULX_OpenPort", ctypes.c_int, ctypes.c_int, ctypes.c_int)
        self.close_port = bind("ULX_ClosePort", ctypes.c_int, ctypes.c_int)
        self.execute_cmd = bind(
            "ULX_ExecuteCmd",
            ctypes.c_int,
            ctypes.c_int,
            ctypes.c_uint16,
            ctypes.c_uint8,
            c_ubyte_p,
            c_int_p,
            ctypes.c_int,
        )
        self.error_string = bind("ULX_ErrorString", None, ctypes.c_int, ctypes.c_char_p)


_library: Optional[_Library] = None


def library() -> _Library:
    """The bound library, loaded on first use. Raises OSError when it can't be
    found or lacks one of its functions."""
    global _library
    if _library is not None:
        return _library
    errors = []
    for name in _candidates():
        try:
            if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4:
                handle = ctypes.WinDLL(name)  # 32-bit Windows: stdcall
            else:
                handle = ctypes.CDLL(name)
        except OSError as e:
            errors.append(f"{name}: {e}")
            continue
        try:
            _library = _Library(handle)
        except AttributeError as e:
            raise OSError(f"{name} is not the reader access library: {e}") from None
        return _library
    hint = f" (set {_LIBRARY_VARIABLE} to the library's path)"
    raise OSError("cannot load the reader access library: " + "; ".join(errors) + hint)

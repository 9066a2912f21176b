"""Reader modules on serial ports and USB HID, through the ULXReader library.

    >>> import ulxreader
    >>> ulxreader.ports()
    [(0, 'Serial Port (/dev/pts/3)'), (100, 'ULXUsbHidReader0')]
    >>> with ulxreader.open(0, 115200) as reader:
    ...     reply = reader.execute(0x16, b"\\x01\\x02\\x03")

Every failure of the library raises :class:`ReaderError`, which carries the
result code and its name (``ERR_RTIMEOUT``, ``ERR_CRCERR``...). Arguments the
library would refuse or could not carry raise :class:`ValueError` before
anything is sent.

The library is found as ``libULXReader.so.1`` through the system's library
search (``ULXReader.dll`` on Windows), or at the path in ``ULXREADER_LIBRARY``.
"""

from __future__ import annotations

import ctypes
import enum
from types import TracebackType
from typing import Optional, Type

from . import _binding

__all__ = [
    "BAUD_RATES",
    "MAX_REQUEST_DATA",
    "REPORT_MODE",
    "Reader",
    "ReaderError",
    "Result",
    "error_name",
    "open",
    "ports",
    "version",
]

#: Open setting that puts a HID reader into report mode.
REPORT_MODE = 0x20220529
#: The baud rates a serial port opens at.
BAUD_RATES = (9600, 19200, 38400, 57600, 115200)
#: Largest request data block.
MAX_REQUEST_DATA = 506
#: The port numbers from which a port is a HID reader.
HID_PORT_BASE = 100
_SHORT_FRAME = 0x100
# Short frames carry their data length in one byte, so less of it fits.
_MAX_SHORT_DATA = 253


class Result(enum.IntEnum):
    """The library's result codes."""

    ERR_SUCCEED = 0
    ERR_PARAM = -1
    ERR_WTIMEOUT = -2
    ERR_RTIMEOUT = -3
    ERR_OPENREADER = -4
    ERR_DATAOUT = -5
    ERR_DATAIN = -6
    ERR_CRCERR = -7
    ERR_CMDFAIL = -8


def error_name(code: int) -> str:
    """The library's name for a result code ("ERR_UNKNOWN" for any other value)."""
    buffer = ctypes.create_string_buffer(_binding.NAME_BYTES + 1)
    _binding.library().error_string(int(code), buffer)
    return buffer.value.decode("ascii", "replace")


class ReaderError(Exception):
    """A call of the library failed.

    Attributes:
        code: the result code (negative).
        name: its name, for example ``"ERR_RTIMEOUT"``.
        operation: what was being done (``"open"``, ``"execute"``, ``"close"``).
    """

    def __init__(self, code: int, operation: str, port: Optional[int] = None) -> None:
        self.code = int(code)
        self.name = error_name(self.code)
        self.operation = operation
        self.port = port
        where = f" on port {port}" if port is not None else ""
        super().__init__(f"{operation}{where}: {self.name} ({self.code})")


def _decode(raw: bytes) -> str:
    # Serial port names come in code page 936; everything else is ASCII.
    return raw.decode("gbk", "replace")


def version() -> str:
    """The library's version text, for example ``"UlxReaderDLL(01.40)"``."""
    buffer = ctypes.create_string_buffer(_binding.VERSION_BYTES + 1)
    code = _binding.library().get_version(buffer)
    if code != 0:
        raise ReaderError(code, "version")
    return buffer.value.decode("ascii", "replace")


def ports() -> list[tuple[int, str]]:
    """Lists the ports afresh: (port number, text) pairs, serial ports first,
    then HID readers. The number is what :func:`open` takes."""
    lib = _binding.library()
    serial = ctypes.c_int(0)
    hid = ctypes.c_int(0)
    lib.get_port_list(ctypes.byref(serial), ctypes.byref(hid))
    entries = list(range(serial.value)) + [HID_PORT_BASE + i for i in range(hid.value)]
    found = []
    for entry in entries:
        number = ctypes.c_int(0)
        text = ctypes.create_string_buffer(_binding.ATTRIBUTE_BYTES + 1)
        if lib.get_port_attributes(entry, ctypes.byref(number), text) == 0:
            found.append((number.value, _decode(text.value)))
    return found


def _byte(value: int, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= 0xFF:
        raise ValueError(f"{what} must be an int from 0 to 255, not {value!r}")
    return value


class Reader:
    """An open port. Use it in a ``with`` block, or call :meth:`close`."""

    def __init__(self, port: int, setting: int) -> None:
        self.port = port
        self.setting = setting
        self._open = False
        code = _binding.library().open_port(port, setting)
        if code != 0:
            raise ReaderError(code, "open", port)
        self._open = True

    @property
    def is_open(self) -> bool:
        return self._open

    def execute(
        self,
        command: int,
        data: bytes = b"",
        address: Optional[int] = 0,
        timeout: int = 2000,
    ) -> bytes:
        """Sends one command and returns the reply's data.

        Args:
            command: the command byte.
            data: request data, at most 506 bytes (253 in a short frame).
            address: the address byte, or None for a short frame, which carries
                no address.
            timeout: milliseconds for each single wait of the exchange (not the
                whole call); -1 waits without limit.

        Raises:
            ReaderError: the library's result was a failure.
            ValueError: an argument out of range; nothing was sent.
        """
        _byte(command, "command")
        request = bytes(data)
        limit = MAX_REQUEST_DATA
        if address is None:
            wire_address = _SHORT_FRAME
            limit = _MAX_SHORT_DATA
        else:
            wire_address = _byte(address, "address")
        if len(request) > limit:
            raise ValueError(f"data holds {len(request)} bytes; this frame carries at most {limit}")
        if isinstance(timeout, bool) or not isinstance(timeout, int) or timeout < -1:
            raise ValueError(f"timeout must be an int of -1 or more, not {timeout!r}")
        if timeout > 0x7FFFFFFF:
            raise ValueError("timeout is too large")
        if not self._open:
            raise ReaderError(Result.ERR_PARAM, "execute", self.port)

        buffer = (ctypes.c_ubyte * _binding.DATA_BYTES).from_buffer_copy(
            request.ljust(_binding.DATA_BYTES, b"\0")
        )
        length = ctypes.c_int(len(request))
        code = _binding.library().execute_cmd(
            self.port, wire_address, command, buffer, ctypes.byref(length), timeout
        )
        if code != 0:
            raise ReaderError(code, "execute", self.port)
        return bytes(buffer[: max(0, min(length.value, _binding.DATA_BYTES))])

    def close(self) -> None:
        """Closes the port. Closing a closed reader does nothing."""
        if not self._open:
            return
        self._open = False
        code = _binding.library().close_port(self.port)
        if code != 0:
            raise ReaderError(code, "close", self.port)

    def __enter__(self) -> "Reader":
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        if exc is None:
            self.close()
            return
        # The block's own error is the one to see; a failing close must not
        # replace it.
        try:
            self.close()
        except ReaderError:
            pass

    def __repr__(self) -> str:
        state = "open" if self._open else "closed"
        return f"<ulxreader.Reader port={self.port} setting={self.setting} {state}>"


def open(port: int, setting: int = 19200) -> Reader:  # noqa: A001 - mirrors io.open
    """Opens a port: a serial port at a baud rate from :data:`BAUD_RATES`, or
    a HID reader (:data:`REPORT_MODE` for report mode, anything else plain).

    Raises:
        ReaderError: the port can't be opened (``ERR_OPENREADER``...).
    """
    if isinstance(port, bool) or not isinstance(port, int) or not -(2**31) <= port < 2**31:
        raise ValueError(f"port must be a 32-bit int, not {port!r}")
    if isinstance(setting, bool) or not isinstance(setting, int) or not -(2**31) <= setting < 2**31:
        raise ValueError(f"setting must be a 32-bit int, not {setting!r}")
    return Reader(port, setting)

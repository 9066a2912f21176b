"""The Python package against the real library and the simulated reader."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

import ulxreader

PACKAGE_ROOT = str(Path(__file__).resolve().parents[1])


def test_version_and_names() -> None:
    assert ulxreader.version().startswith("UlxReaderDLL(")
    for result in ulxreader.Result:
        assert ulxreader.error_name(result) == result.name
    assert ulxreader.error_name(-99) == "ERR_UNKNOWN"


def test_ports_lists_the_mapped_simulator(simulator) -> None:
    path = simulator()
    assert (0, f"Serial Port ({path})") in ulxreader.ports()


def test_exchanges_in_both_frame_forms(simulator) -> None:
    simulator("--reply", "22=A1B2")
    with ulxreader.open(0, 115200) as reader:
        assert reader.execute(0x16, b"\x01\x02\x03") == b"\x01\x02\x03"
        assert reader.execute(0x16, b"\x11\x13", address=None) == b"\x11\x13"
        assert reader.execute(0x16) == b""
        assert reader.execute(0x22, b"\x00", address=7) == b"\xa1\xb2"
        big = bytes(range(256)) + bytes(250)
        assert reader.execute(0x30, big) == big
    assert not reader.is_open
    # The with block closed the port: it opens again.
    ulxreader.open(0, 115200).close()


@pytest.mark.parametrize(
    "flags, timeout, expected",
    [
        (["--bad-check"], 500, ulxreader.Result.ERR_CRCERR),
        (["--bad-cmd"], 500, ulxreader.Result.ERR_CMDFAIL),
        (["--silent"], 100, ulxreader.Result.ERR_RTIMEOUT),
        (["--cut", "3"], 100, ulxreader.Result.ERR_RTIMEOUT),
    ],
)
def test_failures_raise_with_code_and_name(simulator, flags, timeout, expected) -> None:
    simulator(*flags)
    with ulxreader.open(0, 19200) as reader:
        with pytest.raises(ulxreader.ReaderError) as caught:
            reader.execute(0x16, b"\x01", timeout=timeout)
    assert caught.value.code == expected
    assert caught.value.name == expected.name
    assert caught.value.port == 0
    assert expected.name in str(caught.value)


def test_open_failures(simulator) -> None:
    simulator()
    with pytest.raises(ulxreader.ReaderError) as caught:
        ulxreader.open(97)  # a number that names no device
    assert caught.value.name == "ERR_OPENREADER"
    with pytest.raises(ulxreader.ReaderError) as caught:
        ulxreader.open(0, 12345)
    assert caught.value.code < 0


def test_a_closed_reader_refuses_and_closes_once(simulator) -> None:
    simulator()
    reader = ulxreader.open(0)
    reader.close()
    reader.close()
    with pytest.raises(ulxreader.ReaderError) as caught:
        reader.execute(0x16)
    assert caught.value.name == "ERR_PARAM"


def test_the_block_error_survives_a_failing_close(simulator) -> None:
    simulator()
    with pytest.raises(KeyError):
        with ulxreader.open(0) as reader:
            ulxreader.open(0).close()  # someone else closed the port under us
            raise KeyError("inside")


@pytest.mark.parametrize(
    "kwargs",
    [
        {"command": 256},
        {"command": -1},
        {"command": True},
        {"command": 0x16, "address": 256},
        {"command": 0x16, "data": bytes(507)},
        {"command": 0x16, "data": bytes(254), "address": None},
        {"command": 0x16, "timeout": -2},
        {"command": 0x16, "timeout": 2**31},
    ],
)
def test_bad_arguments_raise_before_anything_is_sent(simulator, kwargs) -> None:
    simulator()
    with ulxreader.open(0) as reader:
        with pytest.raises(ValueError):
            reader.execute(**kwargs)
        # The port is untouched and still works.
        assert reader.execute(0x16, b"\x42") == b"\x42"


def test_a_missing_library_is_a_clear_error() -> None:
    env = dict(os.environ, ULXREADER_LIBRARY="/nonexistent/libULXReader.so.1")
    result = subprocess.run(
        [sys.executable, "-c", "import ulxreader; ulxreader.version()"],
        cwd=PACKAGE_ROOT,
        env=env,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode != 0
    assert "cannot load the reader access library" in result.stderr
    assert "ULXREADER_LIBRARY" in result.stderr

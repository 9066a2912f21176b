"""Fixtures: the library under test and simulated readers on pseudo-terminals."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
from pathlib import Path
from typing import Callable, Iterator

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

SIM = os.environ.get("ULXREADER_SIM", "")


def _stop(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@pytest.fixture
def simulator(monkeypatch: pytest.MonkeyPatch) -> Iterator[Callable[..., str]]:
    """Starts ulxreader-sim with the given flags and maps it as port 0; returns
    its pseudo-terminal's path. Every simulator started is stopped afterwards."""
    if not SIM:
        pytest.skip("ULXREADER_SIM names no simulator")
    started: list[subprocess.Popen] = []

    def start(*flags: str, port: int = 0) -> str:
        process = subprocess.Popen(
            [SIM, "--port", str(port), *flags],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        started.append(process)
        assert process.stdout is not None
        path = process.stdout.readline().strip()
        process.stdout.readline()  # the ULXREADER_COM_MAP=... line
        assert path.startswith("/dev/"), f"simulator printed {path!r}"
        monkeypatch.setenv("ULXREADER_COM_MAP", f"{port}={path}")
        return path

    yield start
    for process in started:
        _stop(process)

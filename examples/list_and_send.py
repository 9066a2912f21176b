#!/usr/bin/env python3
"""Lists the ports, then sends one command to a port and prints the reply.

    list_and_send.py                list the ports
    list_and_send.py PORT [BAUD]    also send command 0x16 with data 01 02 03
"""

import sys

import ulxreader


def main(argv: list[str]) -> int:
    print(ulxreader.version())
    for port, text in ulxreader.ports():
        print(port, text)
    if len(argv) < 2:
        return 0
    port = int(argv[1])
    baud = int(argv[2]) if len(argv) > 2 else 19200
    try:
        with ulxreader.open(port, baud) as reader:
            reply = reader.execute(0x16, b"\x01\x02\x03")
    except ulxreader.ReaderError as e:
        print(e)
        return 1
    print(f"reply ({len(reply)} bytes):", reply.hex(" ").upper())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

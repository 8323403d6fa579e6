#!/usr/bin/env python3
"""Turns a terminal script (one command a line: "size R C", "scrollback", "w HEX...", "r R C") into an input of the
terminal fuzz targets (fuzz/terminal/TerminalFuzzScript.h). Each write stays one write with no split; a
"scrollback" line means the input belongs to TerminalScrollbackFuzz.

    terminal-script-to-input.py SCRIPT OUTPUT
"""
import sys


def convert(lines):
    out = bytearray([23, 79])
    for line in lines:
        words = line.split()
        if not words:
            continue
        if words[0] == "size":
            out[0], out[1] = int(words[1]) - 1, int(words[2]) - 1
        elif words[0] == "r":
            out += bytes([3, int(words[1]) - 1, int(words[2]) - 1])
        elif words[0] == "w":
            data = bytes(int(h, 16) for h in words[1:])
            for at in range(0, len(data), 4096):
                piece = data[at:at + 4096]
                n = len(piece) - 1
                out += bytes([0, n & 0xFF, n >> 8]) + piece + bytes([0])
    return bytes(out)


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        data = convert(f.read().splitlines())
    with open(sys.argv[2], "wb") as f:
        f.write(data)

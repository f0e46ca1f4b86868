#!/usr/bin/env python3
"""Times the first job rows of kelvane: from its start to the moment the bytes
that put a job row on screen reach its terminal.

    first_rows.py BINARY RUNS [--cols 160 --rows 40]   (environment: as kelvane's)

The program runs on a pseudo-terminal of its own; what it writes is read as it
comes and kept on a small screen model (cursor moves, text; styles ignored). A
job row is a screen line that begins with a job id (100000, or 10_1 for a task
of an array). Prints the milliseconds of each run on one line, -1 for a run
with no row within 60 s.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import signal
import struct
import termios
import time

ROW = re.compile(r"^ +[0-9]+(_[0-9]+)? ")
CSI = re.compile(rb"\x1b\[([0-9;?<>=]*)([ -/]*)([@-~])")


class Screen:
    def __init__(self, cols, rows):
        self.cols, self.rows = cols, rows
        self.clear()
        self.x = self.y = 0
        self.pending = b""

    def clear(self):
        self.grid = [[" "] * self.cols for _ in range(self.rows)]

    def put(self, ch):
        if 0 <= self.y < self.rows and 0 <= self.x < self.cols:
            self.grid[self.y][self.x] = ch
        self.x += 1

    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        i = 0
        text = bytearray()

        def flush():
            for ch in text.decode("utf-8", "replace"):
                if ch == "\r":
                    self.x = 0
                elif ch == "\n":
                    self.y += 1
                elif ch >= " ":
                    self.put(ch)
            text.clear()

        while i < len(data):
            b = data[i]
            if b != 0x1B:
                text.append(b)
                i += 1
                continue
            flush()
            m = CSI.match(data, i)
            if m:
                params, final = m.group(1), m.group(3)
                if final == b"H":
                    parts = [int(p) if p.isdigit() else 1 for p in params.split(b";")] if params else [1, 1]
                    parts += [1] * (2 - len(parts))
                    self.y, self.x = parts[0] - 1, parts[1] - 1
                elif final == b"J" and params == b"2":
                    self.clear()
                i = m.end()
                continue
            if (i + 1 >= len(data) or data[i + 1] == ord("[")) and len(data) - i < 64:
                self.pending = data[i:]  # a sequence cut by the read
                return
            if data[i + 1] == ord("]"):  # OSC: up to BEL or ST
                end = data.find(b"\x07", i)
                st = data.find(b"\x1b\\", i)
                ends = [e for e in (end, st) if e >= 0]
                if not ends:
                    self.pending = data[i:]
                    return
                i = min(ends) + (1 if min(ends) == end else 2)
                continue
            i += 2  # ESC and one character
        flush()

    def has_job_row(self):
        return any(ROW.match("".join(line)) for line in self.grid)


def one_run(binary, cols, rows):
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(binary, [binary])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    screen = Screen(cols, rows)
    shown = -1
    try:
        while time.monotonic() - start < 60:
            ready, _, _ = select.select([fd], [], [], 0.5)
            if not ready:
                continue
            try:
                data = os.read(fd, 1 << 20)
            except OSError:
                break
            if not data:
                break
            screen.feed(data)
            if screen.has_job_row():
                shown = int((time.monotonic() - start) * 1000)
                break
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(fd)
    return shown


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("binary")
    ap.add_argument("runs", type=int)
    ap.add_argument("--cols", type=int, default=160)
    ap.add_argument("--rows", type=int, default=40)
    args = ap.parse_args()
    times = []
    for _ in range(args.runs):
        times.append(one_run(args.binary, args.cols, args.rows))
        time.sleep(0.2)
    print(" ".join(str(t) for t in times))


if __name__ == "__main__":
    main()

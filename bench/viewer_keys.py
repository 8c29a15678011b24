#!/usr/bin/python3
"""Times a full-screen viewer's answers to keys: runs a command in a
pseudo-terminal, its screen kept by the pyte terminal emulator, and for each
step sends the step's keys and times how long until the step's pattern shows
on the screen. The first step's time runs from the start of the program (give
it no keys for the first frame). Then sends "q" and waits for the exit.

    viewer_keys.py [--runs N] [--warmup N] [--timeout S] [--size COLSxROWS] [--show]
                   --step NAME KEYS PATTERN [--step ...] -- COMMAND ...

KEYS takes Python escapes ('\\t' for Tab); PATTERN is a regular expression
searched in each line of the screen ('^' is where a line starts). A step whose
pattern already shows before its keys are sent is an error: the time would
say nothing. The terminal answers the background and device attributes
questions as xterm does, so that a viewer that asks is not held up.

Prints a line for each step with the median, minimum and maximum of its times
in seconds, then one line of JSON with every run's times by step."""

import argparse
import codecs
import fcntl
import json
import os
import pty
import re
import select
import statistics
import struct
import subprocess
import sys
import termios
import time

import pyte

OSC11_QUERY = b"\x1b]11;?"
DA1_QUERY = b"\x1b[c"
# A dark background, then the device attributes xterm gives.
ANSWERS = {OSC11_QUERY: b"\x1b]11;rgb:0000/0000/0000\x1b\\", DA1_QUERY: b"\x1b[?64;1;2;6;9;15;18;21;22c"}


def controlling_tty():
    """In the child: a session of its own whose controlling terminal is the pty on stdin."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Session:
    """A command in a pseudo-terminal of the given size under TERM=xterm-256color.
    feed is called with every chunk the program writes."""

    def __init__(self, argv, size=(120, 40), feed=None, answer=True):
        cols, rows = size
        self.feed = feed or (lambda chunk: None)
        self.answer = answer
        self.tail = b""  # the end of the last chunk, for a question cut in two
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        env = dict(os.environ, TERM="xterm-256color")
        self.started = time.perf_counter()
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                     preexec_fn=controlling_tty)
        os.close(slave)
        self.argv = argv

    def read(self, wait):
        """Reads what arrives within `wait` seconds; False once the program has closed the terminal."""
        if not select.select([self.master], [], [], max(0.0, wait))[0]:
            return True
        try:
            chunk = os.read(self.master, 65536)
        except OSError:  # EIO: the program has closed its end
            return False
        if not chunk:
            return False
        if self.answer:
            seen = self.tail + chunk
            for question, reply in ANSWERS.items():
                for _ in range(seen.count(question) - self.tail.count(question)):
                    os.write(self.master, reply)
            self.tail = seen[-8:]
        self.feed(chunk)
        return True

    def until(self, done, timeout, what):
        """Reads until done() holds; the time it first held."""
        deadline = time.perf_counter() + timeout
        while not done():
            left = deadline - time.perf_counter()
            if left <= 0:
                raise RuntimeError(f"{what} not within {timeout} s: {self.argv}")
            if not self.read(left):
                raise RuntimeError(f"exited before {what}: {self.argv}")
        return time.perf_counter()

    def settle(self, quiet=0.1, most=5.0):
        """Reads until the program has written nothing for `quiet` seconds: the frame is complete."""
        end = time.perf_counter() + most
        while time.perf_counter() < end:
            if not select.select([self.master], [], [], quiet)[0]:
                return
            if not self.read(0):
                return

    def send(self, keys: bytes):
        os.write(self.master, keys)

    def quit(self, timeout=10):
        """Sends q and drains the output until the program exits, so that it never blocks on a full terminal."""
        self.send(b"q")
        end = time.perf_counter() + timeout
        while self.proc.poll() is None and time.perf_counter() < end:
            if not self.read(0.05):
                break
        try:
            self.proc.wait(timeout=max(0.1, end - time.perf_counter()))
        except subprocess.TimeoutExpired:
            raise RuntimeError("did not quit on q") from None

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        os.close(self.master)


def one_run(argv, steps, size, timeout, show=False):
    """The seconds each step took, in order; show: the screen after the last step goes to standard error."""
    screen = pyte.Screen(*size)
    stream = pyte.ByteStream(screen)
    session = Session(argv, size, stream.feed)

    def shows(pattern):
        return lambda: any(pattern.search(line) for line in screen.display)

    times = []
    try:
        for i, (name, keys, pattern) in enumerate(steps):
            if i:
                if shows(pattern)():
                    raise RuntimeError(f"step {name}: {pattern.pattern!r} shows before its keys")
                start = time.perf_counter()
                session.send(keys)
            else:
                start = session.started
                if keys:
                    session.send(keys)
            times.append(session.until(shows(pattern), timeout, f"step {name} ({pattern.pattern!r})") - start)
            session.settle()
        if show:
            print("\n".join(line.rstrip() for line in screen.display), file=sys.stderr)
        session.quit()
    except RuntimeError as error:
        raise RuntimeError(f"{error}\nscreen:\n" + "\n".join(screen.display)) from None
    finally:
        session.close()
    return times


def timing_parser(runs, warmup):
    """A parser of the options every timing script takes; its own arguments go
    before parse_timing adds the command."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=runs)
    ap.add_argument("--warmup", type=int, default=warmup)
    ap.add_argument("--timeout", type=float, default=60, help="seconds a wait may take")
    return ap


def parse_timing(ap):
    ap.add_argument("argv", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    a.argv = a.argv[1:] if a.argv and a.argv[0] == "--" else a.argv
    if not a.argv:
        ap.error("no command")
    return a


def repeat(a, run):
    """run(last) after the warmup runs, a.runs times; what the timed runs gave."""
    for _ in range(a.warmup):
        run(False)
    return [run(i == a.runs - 1) for i in range(a.runs)]


def spread(times):
    return f"median {statistics.median(times):.3f} s (min {min(times):.3f}, max {max(times):.3f}, {len(times)} runs)"


def main() -> int:
    ap = timing_parser(runs=5, warmup=1)
    ap.add_argument("--size", default="120x40", help="columns x rows")
    ap.add_argument("--show", action="store_true", help="print the last run's final screen to standard error")
    ap.add_argument("--step", nargs=3, action="append", required=True, metavar=("NAME", "KEYS", "PATTERN"))
    a = parse_timing(ap)
    size = tuple(int(n) for n in a.size.split("x"))
    steps = [(name, codecs.decode(keys, "unicode_escape").encode(), re.compile(pattern))
             for name, keys, pattern in a.step]
    try:
        runs = repeat(a, lambda last: one_run(a.argv, steps, size, a.timeout, a.show and last))
    except RuntimeError as error:
        print(f"viewer_keys: {error}", file=sys.stderr)
        return 1
    by_step = {name: [run[i] for run in runs] for i, (name, _, _) in enumerate(steps)}
    for name, times in by_step.items():
        print(f"{name}: {spread(times)}")
    print(json.dumps({"command": a.argv, "times": by_step}))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Time to the viewer's first frame: runs a command in a pseudo-terminal,
waits until MARKER appears in its output, sends "q" and waits for the exit.

    first_frame.py [--runs N] [--warmup N] MARKER -- COMMAND ...

Prints the median, minimum and maximum of the times from start to marker, in
seconds, and one line of JSON with every run."""

import argparse
import json
import os
import pty
import select
import statistics
import struct
import subprocess
import sys
import termios
import fcntl
import time


def controlling_tty():
    """In the child: a session of its own whose controlling terminal is the pty on stdin."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def one_run(marker: bytes, argv: list[str], timeout: float) -> float:
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
    env = dict(os.environ, TERM="xterm-256color")
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env, preexec_fn=controlling_tty)
    os.close(slave)
    seen = b""
    elapsed = None
    deadline = start + timeout
    try:
        while elapsed is None:
            left = deadline - time.perf_counter()
            if left <= 0:
                raise RuntimeError(f"no first frame within {timeout} s: {argv}")
            ready, _, _ = select.select([master], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                raise RuntimeError(f"exited before drawing: {seen[-300:]!r}")
            seen = seen[-len(marker):] + chunk
            if marker in seen:
                elapsed = time.perf_counter() - start
        os.write(master, b"q")
        # Drain the output so that the program never blocks on a full terminal;
        # the pty reports EIO once the program has closed it.
        end = time.perf_counter() + 10
        while proc.poll() is None and time.perf_counter() < end:
            if select.select([master], [], [], 0.05)[0]:
                try:
                    os.read(master, 65536)
                except OSError:
                    break
        try:
            proc.wait(timeout=max(0.1, end - time.perf_counter()))
        except subprocess.TimeoutExpired:
            raise RuntimeError("did not quit on q") from None
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        os.close(master)
    return elapsed


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--warmup", type=int, default=2)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("marker")
    ap.add_argument("argv", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    argv = a.argv[1:] if a.argv and a.argv[0] == "--" else a.argv
    marker = a.marker.encode()
    for _ in range(a.warmup):
        one_run(marker, argv, a.timeout)
    times = [one_run(marker, argv, a.timeout) for _ in range(a.runs)]
    print(f"{' '.join(argv)}: first frame median {statistics.median(times):.3f} s "
          f"(min {min(times):.3f}, max {max(times):.3f}, {len(times)} runs)")
    print(json.dumps({"command": argv, "times": times}))
    return 0


if __name__ == "__main__":
    sys.exit(main())

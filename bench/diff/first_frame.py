#!/usr/bin/python3
"""Time to the viewer's first frame: runs a command in a pseudo-terminal,
waits until MARKER appears in its output, sends "q" and waits for the exit.

    first_frame.py [--runs N] [--warmup N] MARKER -- COMMAND ...

Prints the median, minimum and maximum of the times from start to marker, in
seconds, and one line of JSON with every run. The marker is looked for in the
bytes written, not on a screen, and the terminal answers no questions; for
keys and the screen, see bench/viewer_keys.py."""

import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from viewer_keys import Session  # noqa: E402


def one_run(marker: bytes, argv: list[str], timeout: float) -> float:
    seen = b""

    def keep(chunk):
        nonlocal seen
        seen = seen[-len(marker):] + chunk

    session = Session(argv, feed=keep, answer=False)
    try:
        elapsed = session.until(lambda: marker in seen, timeout, "first frame") - session.started
        session.quit()
    finally:
        session.close()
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

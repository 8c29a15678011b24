#!/usr/bin/python3
"""Time to the viewer's first frame: runs a command in a pseudo-terminal,
waits until MARKER appears in its output, sends "q" and waits for the exit.

    first_frame.py [--runs N] [--warmup N] MARKER -- COMMAND ...

Prints the median, minimum and maximum of the times from start to marker, in
seconds, and one line of JSON with every run. The marker is looked for in the
bytes written, not on a screen, and the terminal answers no questions; for
keys and the screen, see bench/viewer_keys.py."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from viewer_keys import Session, parse_timing, repeat, spread, timing_parser  # noqa: E402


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
    ap = timing_parser(runs=10, warmup=2)
    ap.add_argument("marker")
    a = parse_timing(ap)
    marker = a.marker.encode()
    times = repeat(a, lambda last: one_run(marker, a.argv, a.timeout))
    print(f"{' '.join(a.argv)}: first frame {spread(times)}")
    print(json.dumps({"command": a.argv, "times": times}))
    return 0


if __name__ == "__main__":
    sys.exit(main())

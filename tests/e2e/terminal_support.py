"""celdo in a pseudo-terminal, its screen read back through the pyte terminal emulator."""

import fcntl
import os
import pty
import select
import struct
import subprocess
import termios
import time

import pyte

CELDO = os.environ["CELDO"]
COLS, ROWS = 140, 40


def controlling_tty():
    """In the child: a session of its own whose controlling terminal is the pty on stdin."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Terminal:
    """celdo running in a pseudo-terminal, its screen kept by pyte."""

    def __init__(self, *args, env=None, term="xterm-256color", stderr=None, argv=None, cwd=None):
        """stderr: where standard error goes instead of the terminal (a file);
        argv: another program to run (one that runs celdo) instead of celdo with args."""
        self.screen = pyte.Screen(COLS, ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()  # every byte sent to the terminal
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        environ = dict(env or os.environ, TERM=term)
        self.proc = subprocess.Popen(argv or [CELDO, *args], stdin=slave, stdout=slave,
                                     stderr=slave if stderr is None else stderr, env=environ, cwd=cwd,
                                     preexec_fn=controlling_tty)
        os.close(slave)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            if not select.select([self.master], [], [], left)[0]:
                break
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.raw += data
            self.stream.feed(data)

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, needle, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if needle in self.text():
                # Let the rest of the frame arrive.
                self.pump(0.2)
                return
            self.pump(0.1)
        raise AssertionError(f"{needle!r} not on screen:\n{self.text()}")

    def resize(self, cols, rows):
        """Changes the window size as a terminal emulator does; the kernel signals celdo."""
        self.screen.resize(rows, cols)
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def send(self, keys):
        os.write(self.master, keys.encode())

    def lines_from(self, first):
        """The screen lines from the one holding `first`, cut at its column."""
        display = self.screen.display
        for i, line in enumerate(display):
            col = line.find(first)
            if col >= 0:
                return [l[col:].rstrip() for l in display[i:]], i, col
        raise AssertionError(f"{first!r} not on screen:\n{self.text()}")

    def wait(self, timeout=60):
        """Reads the screen until the program ends on its own; its exit status."""
        end = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < end:
            self.pump(0.05)
        self.pump(0.1)
        return self.proc.wait(timeout=1)

    def quit(self):
        self.send("q")
        end = time.monotonic() + 10
        while self.proc.poll() is None and time.monotonic() < end:
            self.pump(0.05)
        if self.proc.poll() is None:
            self.proc.kill()
        status = self.proc.wait()
        os.close(self.master)
        return status

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            os.close(self.master)

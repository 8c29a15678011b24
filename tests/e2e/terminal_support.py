"""celdo in a pseudo-terminal, its screen read back through the pyte terminal emulator."""

import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import termios
import time

import pyte

CELDO = os.environ["CELDO"]
COLS, ROWS = 140, 40

# What celdo asks a terminal before its first frame: the background colour
# (OSC 11) and the device attributes (DA1), which every terminal that knows
# escape sequences answers.
BACKGROUND_QUERY = b"\x1b]11;?\x1b\\\x1b[c"  # as celdo writes it, first of all
OSC11_QUERY = re.compile(rb"\x1b\]11;\?")
DA1_QUERY = re.compile(rb"\x1b\[0?c")
DA1_ANSWER = b"\x1b[?64;1;2;6;9;15;18;21;22c"  # what xterm says of itself

SGR = re.compile(rb"\x1b\[([0-9;:]*)m")  # select graphic rendition: colours and attributes
# The start of a control sequence that the next read completes.
UNFINISHED_CSI = re.compile(rb"\x1b(\[[0-9;:?]*)?\Z")


def plain_sgr(match):
    """An SGR sequence as pyte reads it, keeping each colour exactly: the
    bright entries (90-97, 100-107) as palette numbers rather than bold, and
    24-bit colours written with colons (ITU T.416, as xterm-direct sends them)
    as pyte's semicolon form."""
    out = []
    params = match.group(1).split(b";")
    i = 0
    while i < len(params):
        param = params[i]
        sub = param.split(b":")
        i += 1
        if len(sub) > 1:
            if sub[0] in (b"38", b"48") and sub[1] == b"2" and len(sub) >= 5:
                out += [sub[0], b"2", *(s or b"0" for s in sub[-3:])]
            elif sub[0] in (b"38", b"48") and sub[1] == b"5" and len(sub) >= 3:
                out += [sub[0], b"5", sub[2]]
            else:
                out.append(sub[0])
            continue
        if param in (b"38", b"48") and i < len(params):
            # The colour's own numbers follow: an index (5;N) or a value (2;R;G;B).
            count = {b"5": 2, b"2": 4}.get(params[i], 1)
            out += [param, *params[i:i + count]]
            i += count
            continue
        n = int(param) if param.isdigit() else -1
        if 90 <= n <= 97:
            out += [b"38", b"5", str(n - 82).encode()]
        elif 100 <= n <= 107:
            out += [b"48", b"5", str(n - 92).encode()]
        else:
            out.append(param)
    return b"\x1b[" + b";".join(out) + b"m"


def controlling_tty():
    """In the child: a session of its own whose controlling terminal is the pty on stdin."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Terminal:
    """celdo running in a pseudo-terminal, its screen kept by pyte."""

    def __init__(self, *args, env=None, term="xterm-256color", stderr=None, argv=None, cwd=None,
                 osc11=None, osc11_end=b"\x1b\\", da1=False, answer_delay=0.0, exact_colours=False,
                 size=(COLS, ROWS)):
        """stderr: where standard error goes instead of the terminal (a file);
        argv: another program to run (one that runs celdo) instead of celdo with args.

        The terminal played answers what it knows of the questions celdo asks:
        osc11, its background as X11 names it ("rgb:ffff/ffff/ffff"), or None
        for a terminal that does not know OSC 11, the answer ended by osc11_end
        (ST, or BEL as some terminals end it); da1, whether it answers the
        device attributes; answer_delay, seconds before it answers. By default
        it answers nothing, as pyte does.
        exact_colours: the screen keeps bright and 24-bit colours as sent;
        size: the window's columns and rows."""
        cols, rows = size
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()  # every byte sent to the terminal
        self.osc11, self.osc11_end, self.da1, self.answer_delay = osc11, osc11_end, da1, answer_delay
        self.exact_colours = exact_colours
        self.asked = 0  # how far self.raw has been searched for questions
        self.due = []  # (time, bytes): answers not yet written
        self.unfed = b""  # a control sequence cut by a read, for exact_colours
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        environ = dict(env or os.environ, TERM=term)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv or [CELDO, *args], stdin=slave, stdout=slave,
                                     stderr=slave if stderr is None else stderr, env=environ, cwd=cwd,
                                     preexec_fn=controlling_tty)
        os.close(slave)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            self.answer()
            wait = min([left] + [max(0.0, due - time.monotonic()) for due, _ in self.due])
            if not select.select([self.master], [], [], wait)[0]:
                if self.due:
                    continue
                break
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.raw += data
            self.feed(data)
            self.listen()

    def feed(self, data):
        if not self.exact_colours:
            self.stream.feed(data)
            return
        data = self.unfed + data
        cut = UNFINISHED_CSI.search(data)
        self.unfed = data[cut.start():] if cut else b""
        self.stream.feed(SGR.sub(plain_sgr, data[:cut.start()] if cut else data))

    def listen(self):
        """Queues the answers to the questions that arrived, in the order asked."""
        found = []
        for question, answer in ((OSC11_QUERY, self.osc11 is not None and
                                  b"\x1b]11;" + self.osc11.encode() + self.osc11_end),
                                 (DA1_QUERY, self.da1 and DA1_ANSWER)):
            if not answer:
                continue
            # From where a question cut by the last read may begin.
            for match in question.finditer(self.raw, max(0, self.asked - 8)):
                if match.end() > self.asked:
                    found.append((match.start(), answer))
        self.asked = len(self.raw)
        due = time.monotonic() + self.answer_delay
        self.due += [(due, answer) for _, answer in sorted(found)]
        self.answer()

    def answer(self):
        now = time.monotonic()
        while self.due and self.due[0][0] <= now:
            os.write(self.master, self.due.pop(0)[1])

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, needle, timeout=20, step=0.1):
        """Pumps until `needle` is on the screen, looking every `step` seconds; the time it was first seen."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if needle in self.text():
                seen = time.monotonic()
                # Let the rest of the frame arrive.
                self.pump(0.2)
                return seen
            self.pump(step)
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

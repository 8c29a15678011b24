"""Runs a command in a pseudo-terminal of its own inside the terminal it is
started in, passing everything through both ways, so that a test can type
into a terminal emulator it cannot send key events to:

    xterm_relay.py KEYS LOG COMMAND...

KEYS: a FIFO whose bytes are typed into the command as keys; LOG: a file that
gets a copy of everything the command writes to its terminal."""

import fcntl
import os
import pty
import select
import subprocess
import sys
import termios
import tty


def main():
    keys_path, log_path, *command = sys.argv[1:]
    # Read and write: the FIFO stays open between the test's writes.
    keys = os.open(keys_path, os.O_RDWR | os.O_NONBLOCK)
    log = open(log_path, "wb", buffering=0)
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8))

    def controlling_tty():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    child = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, preexec_fn=controlling_tty)
    os.close(slave)
    # The outer terminal's answers and keys reach the command unchanged.
    tty.setraw(0)
    while True:
        ready = select.select([0, master, keys], [], [])[0]
        if master in ready:
            try:
                data = os.read(master, 65536)
            except OSError:  # the command has ended
                break
            if not data:
                break
            os.write(1, data)
            log.write(data)
        for source in (0, keys):
            if source in ready:
                os.write(master, os.read(source, 4096))
    sys.exit(child.wait())


if __name__ == "__main__":
    main()

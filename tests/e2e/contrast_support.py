"""How readable the viewers' text is: WCAG 2 contrast of colours as xterm
shows them, and which part of a diff each character of the screen is."""

import re

import pyte.graphics

# xterm's default palette: its first 16 entries (pyte's 256-colour table holds
# the same, and the colour cube and greys after them).
PALETTE = [int(hex_, 16) for hex_ in pyte.graphics.FG_BG_256]
NAMED = {name: PALETTE[i] for i, name in
         enumerate(("black", "red", "green", "brown", "blue", "magenta", "cyan", "white"))}

# xterm's own colours on the two backgrounds the tests play: its default
# (black on white), and "-bg black -fg white" (X11's white is #ffffff).
LIGHT = {"fg": 0x000000, "bg": 0xffffff}
DARK = {"fg": 0xffffff, "bg": 0x000000}

# What the characters of a diff are, told apart by their text.
PLAIN, REMOVED, ADDED, CHANGED = "plain", "removed", "added", "changed"


def luminance(rgb):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    return 0.2126 * linear(rgb >> 16 & 255) + 0.7152 * linear(rgb >> 8 & 255) + 0.0722 * linear(rgb & 255)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def rgb_of(colour, default):
    """A pyte colour (a name, "default" or six hex digits) as 0xRRGGBB."""
    if colour == "default":
        return default
    if colour in NAMED:
        return NAMED[colour]
    return int(colour, 16)


def cell_colours(char, profile):
    """The text and background colours a pyte character shows in, reverse video applied."""
    fg, bg = rgb_of(char.fg, profile["fg"]), rgb_of(char.bg, profile["bg"])
    return (bg, fg) if char.reverse else (fg, bg)


def diff_line_kinds(line):
    """The kind of each character of a line of a sheet's diff ("a,-old +new,+added"):
    a field's old text is removed, its new text added, the rest plain. Commas
    in quotes are a field's own."""
    kinds, kind, quoted, start = [], PLAIN, False, True
    for i, ch in enumerate(line):
        if ch == '"':
            quoted = not quoted
        if not quoted and ch == ",":
            kind, start = PLAIN, True
        elif start:
            kind, start = {"-": REMOVED, "+": ADDED}.get(ch, PLAIN), False
        elif not quoted and kind == REMOVED and line.startswith(" +", i):
            kind = ADDED
        kinds.append(kind)
    return kinds


def summary_kinds(line):
    """The kind of each character of a line of the diff's Summary tab."""
    stripped = line.lstrip()
    kind = PLAIN
    if stripped.startswith("-"):
        kind = REMOVED
    elif stripped.startswith("+"):
        kind = ADDED
    elif re.match(r"\w+: ", stripped):
        kind = CHANGED  # a changed sheet and its cells
    return [kind] * len(line)

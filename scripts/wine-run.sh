#!/usr/bin/env bash
# wine-run.sh WINE PROGRAM [ARGS...]: how the Windows tests run a program
# under Wine (the toolchain's emulator). Wine's err channel is on, so that its
# own failures show; a run is tried again only when Wine's loader failed to
# map the shared user data, which under parallel load it sometimes cannot
# (Debian's wine64 has no preloader to reserve that address) and the program
# never started. Any other failure is the program's and stands.
#
# A fresh prefix is made here, once, under a lock, so that tests starting at
# the same time do not both set it up.
set -u
wine=$1
shift
if [[ ! -e "$WINEPREFIX/system.reg" ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [[ -e "$WINEPREFIX/system.reg" ]] || WINEDEBUG=-all "$wine" wineboot --init </dev/null >/dev/null 2>&1
  ) 9>"$WINEPREFIX.lock"
fi
# A terminal stays the program's own: its standard error is not filtered
# (nor is such a run tried again).
if [[ -t 2 ]]; then
  exec "$wine" "$@"
fi
flag=$(mktemp)
trap 'rm -f "$flag" "$flag.done"' EXIT
for attempt in 1 2 3 4; do
  : >"$flag"
  rm -f "$flag.done"
  # Standard error passes through unchanged but for the loader's line, which
  # is noted instead. The program dies with this script (a test that kills
  # it kills the program), as it would were it started directly.
  # Wine's server and services, when this run starts them, hold the pipe
  # open long after the program has gone: once it has, the filter passes on
  # what is left to read and stops (told by a file beside the flag), rather
  # than waiting for them.
  exec 3> >(perl -e '
    use IO::Select;
    open(my $flag, ">", $ARGV[0]) or die;
    $| = 1;
    my ($pending, $ready) = ("", IO::Select->new(\*STDIN));
    sub lines {
      while ($pending =~ s/\A([^\n]*\n)//) {
        my $line = $1;
        if ($line =~ /^(?:[0-9a-f]+:)?err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: [0-9a-f]+\n\z/) {
          print $flag $line;
        } else {
          print $line;
        }
      }
    }
    for (;;) {
      my $stopping = -e "$ARGV[0].done";
      if ($ready->can_read($stopping ? 0 : 0.1)) {
        my $n = sysread(STDIN, my $chunk, 65536);
        last if !$n;
        $pending .= $chunk;
        lines();
      } elsif ($stopping) {
        last;
      }
    }
    print $pending;' "$flag" >&2)
  filter=$!
  setpriv --pdeathsig KILL "$wine" "$@" 2>&3 3>&-
  status=$?
  exec 3>&-
  : >"$flag.done"
  wait "$filter"
  if [[ $status -eq 0 || ! -s $flag ]]; then
    exit $status
  fi
  sleep 0.$((RANDOM % 5 + 1))
done
cat "$flag" >&2
exit $status

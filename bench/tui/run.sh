#!/bin/sh
# cat --all on big.xlsx: time to the viewer's first complete frame (the last
# row, the shift hint, drawn) against cat -n of the same sheet, and peak memory.
#   bench/tui/run.sh CELDO [big.xlsx]
set -eu
celdo=$1
book=${2:-$(dirname "$0")/../data/big.xlsx}
here=$(dirname "$0")
hyperfine --warmup 1 --runs 5 "$celdo cat -n Data $book > /dev/null"
/usr/bin/python3 "$here/../diff/first_frame.py" --runs 5 --warmup 1 "behavior." -- "$celdo" cat --all "$book"
/usr/bin/time -f "cat -n peak memory: %M KB" "$celdo" cat -n Data "$book" > /dev/null
/usr/bin/python3 "$here/../diff/first_frame.py" --runs 1 --warmup 0 "behavior." -- \
  /usr/bin/time -o /tmp/celdo_cat_all_mem.txt -f "%M" "$celdo" cat --all "$book" > /dev/null
echo "cat --all peak memory: $(cat /tmp/celdo_cat_all_mem.txt) KB"

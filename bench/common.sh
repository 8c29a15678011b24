# Sourced by the bench/*/run.sh scripts: locates the tree, the celdo binary
# (first argument, default build/release/src/celdo), makes the data named by
# the caller's `needs` array and enters bench/data.
here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
root=$(cd "$here/../.." && pwd)
data=$root/bench/data
celdo=${1:-$root/build/release/src/celdo}
[[ -x $celdo ]] || { echo "run.sh: no celdo binary at $celdo (build Release first or pass its path)" >&2; exit 1; }
"$root/bench/make_data.sh" "${needs[@]}"
results=$root/bench/results
mkdir -p "$results"
cd "$data"

#!/bin/sh
# Runs one end-to-end test entry, and once more when it failed on a machine loaded far beyond its
# cores with time left for a second run. A window road that drives the sanitised app beside the
# whole sanitised suite can then miss one of the product's own time limits (a first picture, a
# greeting) that it keeps on a machine within its capacity; a failure there stands.
#   again-under-load.sh <seconds the entry may take> <test executable> <arguments>...
limit=$1
shift
start=$(date +%s)
"$@"
status=$?
[ "$status" -eq 0 ] && exit 0
elapsed=$(($(date +%s) - start))
cores=$(nproc)
load=$(cut -d' ' -f1 /proc/loadavg)
if [ "$elapsed" -lt $((limit / 2)) ] && awk -v load="$load" -v cores="$cores" 'BEGIN { exit !(load > 1.5 * cores) }'; then
  echo "again-under-load: failed (status $status) with a load of $load on $cores cores; running it once more"
  exec "$@"
fi
exit "$status"

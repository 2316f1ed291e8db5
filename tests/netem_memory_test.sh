#!/bin/bash
# delayline-gen netem writes 20 million slots of the richest condition within
# 64 MB of address space: it keeps no slot once written.
# Usage: netem_memory_test.sh DELAYLINE_GEN [sanitized]
gen=$1
if [ "$2" = sanitized ]; then
    echo "skipped: the sanitizers reserve far more than 64 MB of address space"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
(
    ulimit -v 65536
    exec "$gen" netem "$dir/p.txt" --slots 20000000 --seed 9 delay 100ms 20ms 25% distribution normal \
        loss gemodel 1% 10% 70% 0.1% reorder 5% 10%
) 2>"$dir/err"
status=$?
if [ $status -ne 0 ] || [ -s "$dir/err" ]; then
    echo "FAIL: status $status under a 64 MB limit: $(cat "$dir/err")"
    exit 1
fi
lines=$(wc -l <"$dir/p.txt")
if [ "$lines" -ne 20000000 ]; then
    echo "FAIL: $lines entries, not 20000000"
    exit 1
fi
echo "20000000 slots written under a 64 MB limit"

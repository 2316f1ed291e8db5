#!/usr/bin/env bash
# lintian on the Debian package: no error and no warning tag (informational ones are shown, not counted).
# Usage: lintian_check.sh DEB          checks DEB, as CI does for the package `make package` built
#        lintian_check.sh --build DIR  first packs build folder DIR into a temporary folder, as the test does
# Exits with 77 (a skip) and its reason where lintian or cpack is missing.
set -euo pipefail
command -v lintian >/dev/null || { echo "skipped: lintian is not installed (apt-get install lintian)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "${1:-}" = --build ]; then
  command -v cpack >/dev/null || { echo "skipped: cpack is not installed"; exit 77; }
  cpack -G DEB --config "$2/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; echo "cpack failed on $2" >&2; exit 1; }
  deb=$(ls "$work"/delayline_*.deb)
else
  deb=$1
fi
# lintian warns on stderr when it runs as root, as CI does; that is no finding.
lintian --display-info --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>"$work/lintian.err" ||
  grep -q '^[EW]: ' "$work/lintian.txt" || { cat "$work/lintian.err" >&2; echo "lintian failed on $deb" >&2; exit 1; }
cat "$work/lintian.txt"
if grep -q '^[EW]: ' "$work/lintian.txt"; then
  echo "lintian: $(grep -c '^E: ' "$work/lintian.txt") errors and $(grep -c '^W: ' "$work/lintian.txt") warnings on $deb" >&2
  exit 1
fi
echo "lintian: no errors or warnings on $(basename "$deb")"

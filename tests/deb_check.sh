#!/usr/bin/env bash
# Checks the Debian package that `make package` built in BUILD: its fields, its
# files unpacked into a temporary root with every executable's help run from
# there, and (as root) that dpkg installs and removes it cleanly.
# Usage: deb_check.sh BUILD
set -euo pipefail
build=${1:-build}
deb=$(ls "$build"/delayline_*.deb | head -n 1)
echo "checking $deb"
for field in Package Version Architecture Maintainer Depends Description; do
  value=$(dpkg-deb -f "$deb" "$field")
  [ -n "$value" ] || { echo "$deb has no $field" >&2; exit 1; }
  echo "  $field: $(printf '%s' "$value" | head -n 1)"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
tools=$(cd "$root/usr/bin" && ls)
for tool in $tools; do
  [ -f "$root/usr/share/man/man1/$tool.1.gz" ] || [ -f "$root/usr/share/man/man1/$tool.1" ] ||
    { echo "$tool has no manual page in the package" >&2; exit 1; }
  if [ "$tool" = delayline ]; then
    # delayline takes no option: its usage text, status 255.
    status=0
    "$root/usr/bin/delayline" 2>"$root/usage.txt" || status=$?
    [ "$status" = 255 ] && grep -q "^Usage: .*delayline profile input output trace nFramesPerPacket" "$root/usage.txt" ||
      { echo "delayline from the package did not print its usage" >&2; exit 1; }
  else
    "$root/usr/bin/$tool" --help | head -n 1 | grep -q "^Usage: $tool" ||
      { echo "$tool --help from the package failed" >&2; exit 1; }
  fi
  echo "  $tool runs from the unpacked package"
done

# With DELAYLINE_STATIC_CXX_RUNTIME on (the default), each program carries its C++ runtime: none loads
# libstdc++ or libgcc_s, and the package does not depend on them.
if grep -q '^DELAYLINE_STATIC_CXX_RUNTIME:BOOL=ON$' "$build/CMakeCache.txt"; then
  for tool in $tools; do
    ! readelf -d "$root/usr/bin/$tool" | grep -E 'NEEDED.*(libstdc\+\+|libgcc_s)' ||
      { echo "$tool from the package loads the shared C++ runtime" >&2; exit 1; }
  done
  ! dpkg-deb -f "$deb" Depends | grep -E 'libstdc\+\+|libgcc-s' ||
    { echo "$deb depends on the shared C++ runtime" >&2; exit 1; }
  echo "  no program loads the shared C++ runtime, and the package does not depend on it"
fi

if [ "$(id -u)" = 0 ] && [ "${CI:-}" = true ]; then
  dpkg -i "$deb" >/dev/null
  for tool in $tools; do
    [ -x "/usr/bin/$tool" ] || { echo "dpkg -i did not install /usr/bin/$tool" >&2; exit 1; }
  done
  /usr/bin/delayline-dump --version
  dpkg -r delayline >/dev/null
  for tool in $tools; do
    [ ! -e "/usr/bin/$tool" ] && [ ! -e "/usr/share/man/man1/$tool.1.gz" ] && [ ! -e "/usr/share/man/man1/$tool.1" ] ||
      { echo "dpkg -r left /usr/bin/$tool or its page behind" >&2; exit 1; }
  done
  echo "  dpkg -i installs it and dpkg -r removes it cleanly"
fi

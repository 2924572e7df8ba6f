#!/bin/sh
# The link launcher of a program that a cross build compiles but cannot link (it needs a library
# that only the host has): instead of running the link command given as its arguments, it writes
# the output (-o FILE) as a script that says so and fails.
while [ $# -gt 0 ]; do
  if [ "$1" = "-o" ]; then
    out=$2
    break
  fi
  shift
done
[ -n "${out:-}" ] || { echo "not_linked.sh: no -o in the link command" >&2; exit 1; }
printf '#!/bin/sh\necho "%s: compiled for another processor, not linked: it needs libraries only the host has" >&2\nexit 1\n' \
  "$(basename "$out")" >"$out" && chmod +x "$out"

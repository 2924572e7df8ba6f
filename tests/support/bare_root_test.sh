#!/usr/bin/env bash
# The tests that need a terminal or a full disk skip, saying why, where the machine lacks them, as
# a fresh Debian root does (debootstrap: no /dev/pts mounted; a chroot whose root is no mount
# point). Each case runs one test program in a private mount namespace, so nothing it mounts is
# seen outside; it must pass with the named tests skipped and the reason in its output.
#
# usage: bare_root_test.sh CASE TREE TEST_PROGRAM FILTER REASON
# CASE: no_pts (an empty tmpfs over /dev/pts) | chroot (the program in a chroot whose root is a
#   plain directory, with /usr, /etc, /dev, /proc and the build tree TREE bound into it)
set -uo pipefail

case_name=$1
build_tree=$2
program=$3
filter=$4
reason=$5

if [[ $(id -u) -ne 0 ]]; then
  echo "bare_root_test: needs root (mount namespaces)"
  exit 77
fi
if ! why=$(unshare --mount --propagation private true 2>&1); then
  echo "bare_root_test: no mount namespace of its own here: $why"
  exit 77
fi

root=""
tree=""
made=()
cleanup() {
  # Empty directories and links only (rmdir, never rm -r): should a bind outlive the namespace,
  # what it shows is left alone.
  [[ -n $root ]] || return 0
  rm -f "${made[@]/#/$root/}" 2>/dev/null
  local directory
  for directory in "$root$tree" /usr /etc /dev /proc /tmp; do
    [[ $directory == /* && $directory != "$root"* ]] && directory=$root$directory
    while [[ $directory == "$root"* ]]; do
      rmdir "$directory" 2>/dev/null || break
      directory=$(dirname "$directory")
    done
  done
}
trap cleanup EXIT

case $case_name in
  no_pts)
    output=$(unshare --mount --propagation private sh -c \
      'mount -t tmpfs -o size=4k none /dev/pts && exec "$@"' sh \
      "$program" --gtest_filter="$filter" 2>&1)
    ;;
  chroot)
    root=$(mktemp -d "${TMPDIR:-/tmp}/rdot_bare_root.XXXXXX")
    tree=$(cd "$build_tree" && pwd)
    mkdir -p "$root"/{usr,etc,dev,proc,tmp} "$root$tree"
    for link in bin lib lib64 sbin; do
      [[ -e /$link ]] && ln -s "usr/$link" "$root/$link" && made+=("$link")
    done
    output=$(unshare --mount --propagation private sh -c '
      root=$1 tree=$2
      shift 2
      for directory in /usr /etc /dev /proc "$tree"; do
        mount --rbind "$directory" "$root$directory" || exit 1
      done
      exec chroot "$root" "$@"' sh "$root" "$tree" "$program" --gtest_filter="$filter" 2>&1)
    ;;
  *)
    echo "bare_root_test: unknown case $case_name"
    exit 2
    ;;
esac
status=$?

fail() {
  echo "FAIL ($case_name): $*"
  echo "$output" | sed 's/^/  /'
  exit 1
}
[[ $status -eq 0 ]] || fail "exit status $status"
grep -q '\[  SKIPPED \]' <<<"$output" || fail "nothing skipped"
grep -qF "$reason" <<<"$output" || fail "the reason ($reason) is not given"
echo "ok ($case_name): $(grep -o '^\[  SKIPPED \] [0-9]* tests\?' <<<"$output" | cut -c14-) skipped, saying: $reason"

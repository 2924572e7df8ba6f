# The set-up the speed measurements of rdot_stereogram share; source this file.
#
# speed_setup NAME BUILD_DIR TOOL...: sets ours to BUILD_DIR's rdot_stereogram and work to a new
#   directory removed at exit, holding sphere3840.pgm and sphere1920.pgm (tools/sphere_pgm).
#   Exits 2, saying so as NAME, when the program is not built or a TOOL is missing.
speed_setup() {
  local name=$1 build=$2 tool
  shift 2
  ours=$build/apps/rdot_stereogram/rdot_stereogram
  [[ -x $ours ]] || { echo "$name: no $ours (build it first)" >&2; exit 2; }
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      { echo "$name: $tool is missing (tools/setup --test)" >&2; exit 2; }
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  tools/sphere_pgm 3840 2160 "$work/sphere3840.pgm"
  tools/sphere_pgm 1920 1080 "$work/sphere1920.pgm"
}

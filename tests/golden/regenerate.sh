#!/usr/bin/env bash
# Rewrites the golden pictures from rdot_render: regenerate.sh RDOT_RENDER GOLDEN_DIR
# Each line of GOLDEN_DIR/cases.tsv is NAME<TAB>ARG<TAB>ARG...; the picture goes to NAME.png.
set -euo pipefail
render=$1
golden_dir=$2
while IFS=$'\t' read -r -a fields; do
  [[ ${#fields[@]} -eq 0 || ${fields[0]} == \#* ]] && continue
  name=${fields[0]}
  "$render" "${fields[@]:1}" --png "$golden_dir/$name.png"
  echo "wrote $golden_dir/$name.png"
done < "$golden_dir/cases.tsv"

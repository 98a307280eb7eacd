#!/usr/bin/env bash
# Whole-process figures of the framework's own files against the COLLADA
# file of the same model: writes the files of LAYOUT (uvsphere, sphere or
# grid; see OwnFormatsTool) into DIR unless they are there, then runs each
# road paired with tools/ModelLoad on the COLLADA file (bench/pair.py).
# The roads that build a scene model (its stored data, a form) run once more,
# paired with a scene model loading the COLLADA file: the same scene work
# (mesh data, tangents, materials and the GL context they ask about), so
# the second run shows what reading the framework's own data costs.
#
#   bench/ownformats.sh [LAYOUT [ROUNDS [DIR]]]
#
# BUILD (default build/release) names the build with OwnFormatsTool and
# ModelLoad. Report `uptime` beside the figures: the machine is shared.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-$root/build/release}
layout=${1:-uvsphere}
rounds=${2:-9}
dir=${3:-$build/ownformats}
tool=$build/bench/OwnFormatsTool
load=$build/tools/ModelLoad

mkdir -p "$dir"
[ -f "$dir/$layout.stored" ] || "$tool" write "$layout" "$dir"
f=$dir/$layout
roads=(
  COLLADA "$load $f.dae"
  "KVN BSON" "$load $f-bson.kvn"
  "BSON zipped" "$load $f-zipped.kvn"
  "JSON compact" "$load $f-json.kvn"
  "JSON indented" "$load $f-indented.kvn"
  "package" "$tool read-package $f.zip"
  "stored data" "$tool read-stored $f.stored"
  form "$tool read-form $f.form"
)
scene=(
  "COLLADA scene" "$tool read-scene $f.dae"
  "stored data" "$tool read-stored $f.stored"
  form "$tool read-form $f.form"
)
uptime
python3 "$root/bench/pair.py" "$rounds" "${roads[@]}"
uptime
python3 "$root/bench/pair.py" "$rounds" "${scene[@]}"
uptime

#!/usr/bin/env bash
# Whole-process figures of the import against the reference importer
# (bench/AssimpLoad, flags 0), both layouts in one paired run
# (bench/pair.py --group 2): the uvsphere model (OwnFormatsTool's layout:
# polylists of quads, normals per corner, texture coordinates, three
# materials in turn per quad) as COLLADA and as binary FBX (FbxGridTool's
# writer), each read by tools/ModelLoad and by AssimpLoad. Writes the files
# into DIR unless they are there.
#
#   bench/import.sh [ROUNDS [DIR]]
#
# LAYOUTS (default uvsphere) lists the models to pair, each as COLLADA and
# as binary FBX, all in the same rounds: uvsphere; sphere (the subdivided
# closed surface, 258,048 triangles, materials in patches: ColladaGridTool
# write-sphere and FbxGridTool write-sphere); quads (the open grid of
# 258,048 triangles, materials in bands: write-quads of both tools).
# BUILD (default build/release) names the build with the tools; OURS, when
# given, another ModelLoad to pair with (say the previous release's), run
# as a third of each group. Report `uptime` beside the figures: the
# machine is shared. On a busy machine the runs vary by more than the
# effects measured; run at real-time priority (as root:
# chrt -f 50 bench/import.sh) they keep their cores while they run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-$root/build/release}
rounds=${1:-9}
dir=${2:-$build/ownformats}
load=$build/tools/ModelLoad
reference=$build/bench/AssimpLoad

mkdir -p "$dir"
group=2
if [ -n "${OURS:-}" ]; then group=3; fi
pairs=()
for layout in ${LAYOUTS:-uvsphere}; do
  case $layout in
    uvsphere)
      [ -f "$dir/uvsphere.dae" ] || "$build/bench/OwnFormatsTool" write uvsphere "$dir" >/dev/null
      [ -f "$dir/uvsphere.fbx" ] || "$build/bench/FbxGridTool" write-uvsphere "$dir/uvsphere.fbx" ;;
    sphere | quads)
      [ -f "$dir/$layout.dae" ] || "$build/bench/ColladaGridTool" "write-$layout" "$dir/$layout.dae" >/dev/null
      [ -f "$dir/$layout.fbx" ] || "$build/bench/FbxGridTool" "write-$layout" "$dir/$layout.fbx" ;;
    *) echo "unknown layout $layout (uvsphere, sphere, quads)" >&2; exit 2 ;;
  esac
  for format in dae fbx; do
    name=$([ $format = dae ] && echo COLLADA || echo FBX)
    if [ "$layout" != uvsphere ]; then name="$name $layout"; fi
    pairs+=(reference "$reference $dir/$layout.$format" "$name" "$load $dir/$layout.$format")
    if [ -n "${OURS:-}" ]; then pairs+=("$name other" "$OURS $dir/$layout.$format"); fi
  done
done
uptime
python3 "$root/bench/pair.py" --group "$group" "$rounds" "${pairs[@]}"
uptime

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
[ -f "$dir/uvsphere.dae" ] || "$build/bench/OwnFormatsTool" write uvsphere "$dir" >/dev/null
[ -f "$dir/uvsphere.fbx" ] || "$build/bench/FbxGridTool" write-uvsphere "$dir/uvsphere.fbx"
group=2
dae=(reference "$reference $dir/uvsphere.dae" COLLADA "$load $dir/uvsphere.dae")
fbx=(reference "$reference $dir/uvsphere.fbx" FBX "$load $dir/uvsphere.fbx")
if [ -n "${OURS:-}" ]; then
  group=3
  dae+=("COLLADA other" "$OURS $dir/uvsphere.dae")
  fbx+=("FBX other" "$OURS $dir/uvsphere.fbx")
fi
uptime
python3 "$root/bench/pair.py" --group "$group" "$rounds" "${dae[@]}" "${fbx[@]}"
uptime

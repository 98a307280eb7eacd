#!/usr/bin/env bash
# Installs the Debian 12 packages Korvane3D needs, by what is asked:
#   deps.sh demo   building and running the demo (the framework's libraries)
#   deps.sh test   that and the tests, the benchmarks and fuzzing
# Runs apt-get only when something is missing (its output goes to
# $DEPS_LOG when set); uses sudo when not root.
set -euo pipefail

demo=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev
  libdeflate-dev  # its checksum of zlib data, opened when first needed (the header here)
  libisal-dev  # inflating large bodies while they are read, opened when first needed (the header here)
  libpugixml-dev  # XML parser of the COLLADA reader
  libegl-dev libgl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri libx11-dev
  libxext-dev  # shared-memory images for the window
  libstb-dev libtiff-dev libpng-dev libjpeg62-turbo-dev libgif-dev
  libfreetype-dev libfontconfig-dev  # text on the 2D canvas
)
test=(
  git ccache lld
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev  # fuzzing
  xvfb xauth  # the window tests' X server
  fonts-dejavu-core  # the canvas tests' text
  locales  # character maps for the number-format tests' locales
  libxml2-dev  # only bench/XmlBench.cpp, which compares with libxml2's parser
  libsquish-dev  # reference decoder of bench/ImagingBench.cpp only
  libassimp-dev  # reference importer of bench/FbxBench.cpp and bench/ColladaBench.cpp only
  zip unzip python3  # archives of the zip command, independent readers of written archives
  assimp-testmodels  # real COLLADA and FBX files the readers' tests load (model files only)
)

case "${1:-}" in
  demo) packages=("${demo[@]}") ;;
  test) packages=("${demo[@]}" "${test[@]}") ;;
  *) echo "usage: $0 demo|test" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
log=${DEPS_LOG:-/dev/stdout}
{
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
} >> "$log" 2>&1

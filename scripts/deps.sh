#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build and test Korvane3D.
# Runs apt-get only when something is missing; uses sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache lld
  zlib1g-dev
  libpugixml-dev  # XML parser of the COLLADA reader
  assimp-testmodels  # sample COLLADA documents (model files only) for the reader's tests
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libegl-dev libgl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri
  libx11-dev libstb-dev libtiff-dev libpng-dev libjpeg62-turbo-dev libgif-dev xvfb xauth
  libfreetype-dev libfontconfig-dev fonts-dejavu-core  # text on the 2D canvas
  libxml2-dev  # only bench/XmlBench.cpp, which compares with libxml2's parser
  libsquish-dev  # reference decoder of bench/ImagingBench.cpp only
  libassimp-dev  # reference importer of bench/FbxBench.cpp and bench/ColladaBench.cpp only
  zip unzip python3  # tests only: archives of the zip command, independent readers of written archives
  assimp-testmodels  # real FBX files the FBX reader's tests load (model files only)
)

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
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"

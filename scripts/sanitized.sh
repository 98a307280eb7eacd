# Sourced by scripts/test.sh and scripts/tsan.sh: the compiler cache and
# the configuration both trees of sanitized tests share.
#   configure_sanitized BUILD_DIR -DKORVANE_SANITIZE=ON|-DKORVANE_TSAN=ON

. "$root/scripts/ccache.sh"

# Debug at -O1; the platform and framework are shared libraries (one copy
# for all the test programs instead of one each) compiled in unity batches
# per folder. lld (installed by deps.sh) links the sanitized libraries and
# programs in a third of the time the default linker takes.
configure_sanitized() {
  cmake -S "$root" -B "$1" -G Ninja \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    "$2" -DKORVANE_WERROR=ON -DKORVANE_SHARED=ON -DKORVANE_UNITY=ON \
    -DCMAKE_INSTALL_PREFIX="$1/install"
}

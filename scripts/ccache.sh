# Sourced by the build scripts ($root set to the checkout): ccache (when
# installed) keeps compiled objects between runs and between clones, paths
# under the checkout hashed relative to it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# Compiler settings shared by every target of the project.
add_library(korvane_options INTERFACE)
target_compile_options(korvane_options INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wno-unused-parameter>)
if(KORVANE_WERROR)
  target_compile_options(korvane_options INTERFACE $<$<CXX_COMPILER_ID:GNU,Clang>:-Werror>)
endif()
# GCC 12, optimising, warns inside the standard library on paths that never
# run, known false positives of that version: an overlapping copy
# (-Wrestrict) wherever a literal is joined to a temporary string
# ("t" + std::to_string(i)), writes and reads past a vector's or a short
# string's storage (-Wstringop-overflow, -Wstringop-overread) in
# vector::insert and string joins, and an element past a one-element vector
# (-Warray-bounds) after resize(1). Silenced for GCC 12 only; the sanitizer
# builds check the bounds for real.
target_compile_options(korvane_options INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_GREATER_EQUAL:$<CXX_COMPILER_VERSION>,12>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict;-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-array-bounds>)

# Release builds (the demo, the tools, the benchmarks) leave out of a program
# the functions and data nothing in it reaches: the libraries are linked
# whole (their loaders register themselves), and what a program does not use
# would otherwise take pages of code it never runs.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options($<$<CONFIG:Release>:-ffunction-sections$<SEMICOLON>-fdata-sections>)
  add_link_options($<$<CONFIG:Release>:LINKER:--gc-sections>)
endif()

# Test-side code (tests, fuzz replays, benchmarks built in a Debug tree) is
# compiled without optimisation: it is not what is measured or shipped, and at
# -O0 it builds in about a third of the time under the sanitizers. The
# libraries under test keep the build type's flags.
add_library(korvane_test_options INTERFACE)
target_compile_options(korvane_test_options INTERFACE
  $<$<AND:$<CONFIG:Debug>,$<CXX_COMPILER_ID:GNU,Clang>>:-O0>)
target_link_libraries(korvane_test_options INTERFACE korvane_options)

if(KORVANE_SANITIZE)
  # Applied to everything built here (tests, fuzz replays, tools) so that the
  # instrumented static libraries always link with their run-time. Line tables
  # (-g1) are all the sanitizers' reports need; full debug information costs
  # a fifth of the compile time and doubles the objects the linker reads.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(KORVANE_TSAN)
  # Races between threads; a build of its own, since the thread sanitizer
  # cannot be combined with the address sanitizer.
  if(KORVANE_SANITIZE)
    message(FATAL_ERROR "KORVANE_TSAN and KORVANE_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=thread)
endif()

if(KORVANE_FUZZ)
  # Coverage for libFuzzer in every library the fuzz targets link; readers
  # take the roads they keep for large data on the fuzzer's small inputs.
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_compile_definitions(KORVANE_FUZZ_BUILD)
endif()

# Unity build (KORVANE_UNITY, the test tree): the sources of each folder are
# compiled in a few batches, each one translation unit, which parses the
# shared headers and compiles the inline and template code they instantiate
# once per batch instead of once per file. A source's batch follows from its
# file name alone (a hash, KORVANE_UNITY_BATCHES per folder), so a new file
# joins one batch and never regroups the others; names at file scope (also in
# anonymous namespaces) must differ between the sources of one batch. The
# batch files include the sources by paths relative to themselves, so every
# checkout writes the same text and ccache serves clones and worktrees alike.
set(KORVANE_UNITY_BATCHES 2 CACHE STRING "Unity batches per source folder")
function(korvane_unity_sources name out_var)
  set(unity_dir ${CMAKE_CURRENT_BINARY_DIR}/unity/${name})
  set(batches "")
  foreach(src IN LISTS ${out_var})
    get_filename_component(dir ${src} DIRECTORY)
    get_filename_component(file ${src} NAME)
    string(SHA1 hash "${file}")
    string(SUBSTRING "${hash}" 0 6 hash)
    math(EXPR batch "0x${hash} % ${KORVANE_UNITY_BATCHES}")
    file(RELATIVE_PATH tag ${PROJECT_SOURCE_DIR}/source ${dir})
    string(MAKE_C_IDENTIFIER "${tag}_${batch}" tag)
    if(NOT tag IN_LIST batches)
      list(APPEND batches ${tag})
      set(content_${tag} "")
    endif()
    file(RELATIVE_PATH rel ${unity_dir} ${src})
    string(APPEND content_${tag} "#include \"${rel}\"\n")
  endforeach()
  set(result "")
  foreach(tag IN LISTS batches)
    set(unity_file ${unity_dir}/${tag}.cpp)
    file(CONFIGURE OUTPUT ${unity_file} CONTENT "${content_${tag}}" @ONLY)
    # An included source counts as a header to GCC, which then warns about
    # its classes holding members of anonymous-namespace types.
    set_source_files_properties(${unity_file} PROPERTIES
      COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
    list(APPEND result ${unity_file})
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# Helper: a Korvane library made of every source in a folder: static, or
# shared with KORVANE_SHARED (the test tree: each test program then links two
# shared libraries instead of a copy of the whole framework with its debug
# information). A shared library finds its sibling where it is installed.
function(korvane_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LINK" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(KORVANE_UNITY)
    korvane_unity_sources(${name} sources)
  endif()
  if(KORVANE_SHARED)
    add_library(${name} SHARED ${sources})
    # No <name>_EXPORTS define: the objects compile exactly as for the static
    # library, so ccache serves both trees.
    set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN" DEFINE_SYMBOL "")
    # Calls inside the library bind to its own functions when it is linked,
    # not through symbol look-ups when a program starts: the loader then has
    # half the relocations to resolve (about 10 ms of every start).
    target_link_options(${name} PRIVATE "LINKER:-Bsymbolic-functions")
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/source>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/Korvane3D>)
  target_link_libraries(${name} PUBLIC ${ARG_LINK} PRIVATE $<BUILD_INTERFACE:korvane_options>)
endfunction()

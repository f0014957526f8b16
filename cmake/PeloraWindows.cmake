# The Windows build, cross-compiled with MinGW-w64 (cmake/mingw-w64-x86_64.cmake) and tested under
# Wine. Included by the top-level CMakeLists.txt when the target is Windows.

if(NOT MINGW)
  message(FATAL_ERROR "The Windows build is made and checked with MinGW-w64 only "
                      "(cmake/mingw-w64-x86_64.cmake); see README.md")
endif()

enable_language(RC)  # the DLL's version resource

# The folders of the tree that build for Windows; the rest is Linux's (X11, Ardour, Chromium, the
# sanitizers and fuzzers) or not ported yet.
set(PELORA_ONLY_SUBFOLDERS
  src/frame_ring src/state src/vst3 src/bridge src/toolkit src/shell src/instance src/editor
  src/framework src/module
  tools tools/pelora-host
  tests tests/support tests/frame_ring tests/state tests/vst3 tests/bridge tests/instance tests/editor
  tests/framework tests/module tests/pelora-host tests/shell)

# Programs built here run under Wine, in the build's own prefix (scripts/wine-run.sh).
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
endif()

# GoogleTest from Debian's source package (googletest), built with this compiler: Debian's
# libgtest-dev is built for Linux only.
set(PELORA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's source tree")
if(NOT EXISTS ${PELORA_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's source is missing from ${PELORA_GTEST_SOURCE_DIR}: install "
                      "Debian's googletest (scripts/install-deps.sh windows-cross)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${PELORA_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(library gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()

# Dear ImGui's core, compiled from Debian's source package with this compiler.
include(${CMAKE_CURRENT_LIST_DIR}/PeloraImGuiSource.cmake)

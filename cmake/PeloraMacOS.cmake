# The macOS build: on a Mac with Apple's clang and SDK, or cross-compiled on Linux for the
# cross-check (cmake/macos-cross.cmake, scripts/cross-check.sh macos). Included by the top-level
# CMakeLists.txt when the target is macOS.

# Debian's libimgui-dev is built for Linux: Dear ImGui's core is compiled from the source that
# scripts/fetch-imgui-source.sh brings (on a Mac, the 1.86 release archive).
include(${CMAKE_CURRENT_LIST_DIR}/PeloraImGuiSource.cmake)

if(CMAKE_CROSSCOMPILING)
  # The cross-check builds the product only: the tests, tools and benchmarks need a Mac to run.
  file(GLOB pelora_src_folders LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/src/*)
  set(PELORA_ONLY_SUBFOLDERS ${pelora_src_folders})
endif()

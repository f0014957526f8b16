# The macOS build: on a Mac with Apple's clang and SDK, or cross-compiled on Linux for the
# cross-check (cmake/macos-cross.cmake, scripts/cross-check.sh macos). Included by the top-level
# CMakeLists.txt when the target is macOS.

# Debian's libimgui-dev is built for Linux: Dear ImGui's core is compiled from the source that
# scripts/fetch-imgui-source.sh brings (on a Mac, the 1.86 release archive).
include(${CMAKE_CURRENT_LIST_DIR}/PeloraImGuiSource.cmake)

file(GLOB pelora_src_folders LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}
     ${PROJECT_SOURCE_DIR}/src/*)
if(CMAKE_CROSSCOMPILING)
  # The cross-check builds the product only: the tests, tools and benchmarks need a Mac to run.
  set(PELORA_ONLY_SUBFOLDERS ${pelora_src_folders})
else()
  # On a Mac: the product, pelora-host (its editor in a Cocoa window, sound files through
  # Homebrew's libsndfile) and the tests that are not Linux's. Left out:
  # tests/shell, tests/e2e (an X11 window under Xvfb, Chromium), tests/host, tests/host_rt
  # (Ardour), tests/module (the ELF exports, the Linux install folder), tests/soak and
  # tests/pelora-host (not checked for macOS yet), tests/cocoa (GNUstep on Linux), the benchmarks
  # and fuzzers. Written for a Mac and not run on one.
  set(PELORA_ONLY_SUBFOLDERS ${pelora_src_folders}
    tools tools/pelora-host
    tests tests/support tests/frame_ring tests/state tests/vst3 tests/bridge tests/instance
    tests/editor tests/framework)
  message(STATUS "macOS: the X11, Ardour, browser and ELF tests are Linux-only and not built")
  # The bundle may be universal (CMakeLists.txt); the tests, tools and benchmarks link
  # Homebrew's libraries (GoogleTest, Google Benchmark, libsndfile), which hold this Mac's
  # architecture alone, and run only here: they are built for it (the top-level CMakeLists.txt
  # reads this before it adds their folders). A universal pelora-host would not link.
  list(LENGTH CMAKE_OSX_ARCHITECTURES pelora_arch_count)
  if(pelora_arch_count GREATER 1)
    set(PELORA_HOST_ARCHITECTURE_ONLY ${CMAKE_HOST_SYSTEM_PROCESSOR})
    message(STATUS "macOS: the bundle for ${CMAKE_OSX_ARCHITECTURES}; the tests and tools for "
                   "${CMAKE_HOST_SYSTEM_PROCESSOR}")
  endif()
endif()

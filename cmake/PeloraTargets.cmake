# Build hygiene shared by every target of ours.

if(PELORA_SANITIZE)
  add_compile_options(-fsanitize=${PELORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PELORA_SANITIZE})
endif()

# A fuzzing build (fuzz/, clang only): every target of the tree carries coverage for libFuzzer
# and the ASan + UBSan checks, so a fault inside a library is found where it happens. Only the
# fuzzers themselves link libFuzzer's driver (pelora_fuzzer in fuzz/CMakeLists.txt).
if(PELORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PELORA_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(PELORA_SANITIZE)
    message(FATAL_ERROR "PELORA_FUZZ brings its own sanitizers: leave PELORA_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# Strict warnings as errors, on our own targets only (never on Debian's headers,
# which are included as system headers).
function(pelora_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Werror)
  # GCC warns that TSan does not model atomic_thread_fence, which Asio's headers use in handler
  # invocation; the bridge only uses Asio's synchronous calls, which never reach those fences.
  if(PELORA_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-tsan)
  endif()
endfunction()

# A static library named after its folder, with the folder as its public include root:
# `#include "frame_ring/frame_ring.hpp"`.
function(pelora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
    pelora_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# One GoogleTest executable per module, registered with CTest under the module's label.
# Tests that share port 39741 are marked RUN_SERIAL by their module's CMakeLists.
function(pelora_test name)
  cmake_parse_arguments(ARG "SERIAL" "LABEL;TIMEOUT" "SOURCES;DEPENDS" ${ARGN})
  if(NOT TARGET GTest::gtest)  # a cross build brings its own (cmake/PeloraWindows.cmake)
    find_package(GTest REQUIRED)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  pelora_warnings(${name})
  include(GoogleTest)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Listing the cases would run the program at build time: one test per executable instead,
    # run through the emulator.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${props})
  else()
    gtest_discover_tests(${name} PROPERTIES ${props} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# Whether `folder` (relative to the source root) is part of this build: every folder, unless
# the target platform names the ones it builds in PELORA_ONLY_SUBFOLDERS (cmake/PeloraWindows.cmake).
function(pelora_folder_wanted out folder)
  if(DEFINED PELORA_ONLY_SUBFOLDERS AND NOT folder IN_LIST PELORA_ONLY_SUBFOLDERS)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt, in name order: how
# tests/, bench/ and tools/ pick up one folder per module.
function(pelora_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(child IN LISTS children)
    pelora_folder_wanted(wanted ${here}/${child})
    if(wanted AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

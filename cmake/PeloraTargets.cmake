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

# Strict warnings on our own targets only (never on Debian's headers, which are included as
# system headers). They are errors where PELORA_WERROR is on (CI and the checking builds); a
# user's build with another compiler or flags must not fail on a warning that compiler adds.
function(pelora_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wold-style-cast -Wcast-align -Woverloaded-virtual
    $<$<BOOL:${PELORA_WERROR}>:-Werror>)
  # GCC warns that TSan does not model atomic_thread_fence, which Asio's headers use in handler
  # invocation; the bridge only uses Asio's synchronous calls, which never reach those fences.
  if(PELORA_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-tsan)
  endif()
endfunction()

# Reads the layer graph (src/layers.txt): PELORA_LAYERS, the folders of src/ in build order, and
# for each folder PELORA_LAYER_<folder>, the folders of ours it links. A folder that points to one
# not listed before it stops the configuration.
function(pelora_read_layers)
  file(STRINGS ${PROJECT_SOURCE_DIR}/src/layers.txt lines REGEX "^[a-z_0-9]+:")
  set(layers "")
  foreach(line ${lines})
    string(REGEX MATCH "^([a-z_0-9]+):(.*)$" _ "${line}")
    set(folder ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" targets)
    separate_arguments(targets UNIX_COMMAND "${targets}")
    foreach(to ${targets})
      if(NOT to IN_LIST layers)
        message(FATAL_ERROR "src/layers.txt: ${folder} -> ${to}, but ${to} is not listed before it")
      endif()
    endforeach()
    list(APPEND layers ${folder})
    set(PELORA_LAYER_${folder} ${targets} PARENT_SCOPE)
  endforeach()
  set(PELORA_LAYERS ${layers} PARENT_SCOPE)
endfunction()

# A static library named after its folder, with the folder as its public include root:
# `#include "frame_ring/frame_ring.hpp"`. It links the folders the layer graph lets it use, and
# DEPENDS names what else it needs (threads, Boost, ImGui, system libraries).
function(pelora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${PELORA_LAYER_${name}} ${ARG_DEPENDS})
    pelora_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${PELORA_LAYER_${name}} ${ARG_DEPENDS})
  endif()
endfunction()

# GoogleTest built here from its source (Debian's libgtest-dev ships it in /usr/src/googletest)
# where -DPELORA_GTEST_SOURCE_DIR names it, instead of Debian's library: for a build with another
# C++ standard library than the one that library was built against (clang with libc++,
# scripts/libcxx-check.sh). A cross build sets it up itself (cmake/PeloraWindows.cmake).
function(pelora_googletest)
  if(NOT PELORA_GTEST_SOURCE_DIR OR TARGET GTest::gtest)
    return()
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its own CMake names the targets GTest::gtest, GTest::gtest_main and GTest::gmock too.
  add_subdirectory(${PELORA_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endfunction()

# One GoogleTest executable per module, registered with CTest under the module's label.
# Tests that share port 39741 are marked RUN_SERIAL by their module's CMakeLists. ENVIRONMENT:
# one VAR=value the tests run with. BUNDLE: the test loads the built bundle, whose folder it gets
# as PELORA_BUNDLE_DIR and which is built before it.
function(pelora_test name)
  cmake_parse_arguments(ARG "SERIAL;BUNDLE" "LABEL;TIMEOUT;ENVIRONMENT" "SOURCES;DEPENDS" ${ARGN})
  if(NOT TARGET GTest::gtest)  # built from source by pelora_googletest or a cross build
    find_package(GTest REQUIRED)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  pelora_warnings(${name})
  if(ARG_BUNDLE)
    target_compile_definitions(${name} PRIVATE PELORA_BUNDLE_DIR="${PELORA_BUNDLE_DIR}")
    add_dependencies(${name} pelora_send)
  endif()
  include(GoogleTest)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${ARG_ENVIRONMENT}")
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

# A program for the build machine, run at build time, whose path is put in `out`: an executable
# target of this build when it runs here, else (a cross build) compiled with the build machine's
# own C++ compiler, PELORA_BUILD_MACHINE_CXX. Its SOURCES may use only the standard library and
# header-only libraries on that compiler's own include path, with INCLUDES and DEFINITIONS.
function(pelora_build_machine_program out name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;DEFINITIONS;LIBRARIES" ${ARGN})
  if(NOT CMAKE_CROSSCOMPILING)
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
    pelora_warnings(${name})
    set(${out} $<TARGET_FILE:${name}> PARENT_SCOPE)
    return()
  endif()
  find_program(PELORA_BUILD_MACHINE_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH
               DOC "The build machine's C++ compiler, for programs run during a cross build")
  if(NOT PELORA_BUILD_MACHINE_CXX)
    message(FATAL_ERROR "A cross build needs a C++ compiler for this machine (c++, g++ or clang++)")
  endif()
  set(program "${CMAKE_CURRENT_BINARY_DIR}/${name}-build-machine")
  set(flags -std=c++20 -O1)
  foreach(dir IN LISTS ARG_INCLUDES)
    list(APPEND flags "-I${dir}")
  endforeach()
  foreach(definition IN LISTS ARG_DEFINITIONS)
    list(APPEND flags "-D${definition}")
  endforeach()
  add_custom_command(OUTPUT "${program}"
    COMMAND ${PELORA_BUILD_MACHINE_CXX} ${flags} -MD -MF "${program}.d" ${ARG_SOURCES}
            -o "${program}"
    DEPENDS ${ARG_SOURCES}
    DEPFILE "${program}.d"
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    COMMENT "Compiling ${name} for the build machine"
    VERBATIM)
  add_custom_target(${name} DEPENDS "${program}")
  # Which sources went to the build machine's compiler, for the checks of a cross build's units
  # (scripts/check-macos-bundle.py): one line each, then the program.
  list(JOIN ARG_SOURCES "\n" listed)
  file(WRITE "${CMAKE_BINARY_DIR}/build-machine/${name}.sources" "${listed}\n")
  set(${out} "${program}" PARENT_SCOPE)
endfunction()

# A VST3 bundle "<NAME>.vst3" in DIRECTORY: the MODULE target `target` built from SOURCES (the
# module's entry points) and LIBRARIES; RESOURCES (files, generated ones too) are copied into its
# Contents/Resources/. Only the VST3 entry points are exported (a version script
# on Linux, an exported-symbols list on macOS; both in src/module); our static libraries are
# compiled with hidden visibility and, on Linux, libstdc++ and libgcc are linked in, so that
# nothing of ours can clash with another plug-in loaded into the same host process. The bundle's
# folder is the target's property PELORA_BUNDLE_DIR.
function(pelora_vst3_bundle target)
  cmake_parse_arguments(ARG "" "NAME;DIRECTORY" "SOURCES;LIBRARIES;RESOURCES" ${ARGN})
  set(module_dir "${PROJECT_SOURCE_DIR}/src/module")
  set(bundle_dir "${ARG_DIRECTORY}/${ARG_NAME}.vst3")
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  pelora_warnings(${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${ARG_NAME}" PELORA_BUNDLE_DIR "${bundle_dir}")
  # The linker's map (GNU ld: Linux and Windows), from which a test reads which libraries the
  # binary holds (tests/module/notices_test.sh): the property PELORA_LINK_MAP.
  if(NOT APPLE)
    set(link_map "${CMAKE_BINARY_DIR}/${target}.map")
    target_link_options(${target} PRIVATE "LINKER:-Map=${link_map}")
    set_target_properties(${target} PROPERTIES PELORA_LINK_MAP "${link_map}")
  endif()

  set(copied "")
  foreach(resource IN LISTS ARG_RESOURCES)
    get_filename_component(resource_name "${resource}" NAME)
    set(destination "${bundle_dir}/Contents/Resources/${resource_name}")
    add_custom_command(OUTPUT "${destination}"
      COMMAND ${CMAKE_COMMAND} -E copy "${resource}" "${destination}"
      DEPENDS "${resource}"
      VERBATIM)
    list(APPEND copied "${destination}")
  endforeach()
  if(copied)
    add_custom_target(${target}_resources DEPENDS ${copied})
    add_dependencies(${target} ${target}_resources)
    # A changed resource links the bundle again, so that a Mac's signature covers it.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${copied})
  endif()

  if(APPLE)
    set_target_properties(${target} PROPERTIES
      BUNDLE TRUE
      BUNDLE_EXTENSION vst3
      LIBRARY_OUTPUT_DIRECTORY "${ARG_DIRECTORY}"
      MACOSX_BUNDLE_INFO_PLIST "${module_dir}/Info.plist.in"
      MACOSX_BUNDLE_BUNDLE_NAME "${ARG_NAME}"
      MACOSX_BUNDLE_GUI_IDENTIFIER "audio.pelora.send"  # the vendor's domain, reversed
      MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}"
      MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}")
    target_link_options(${target} PRIVATE
      "LINKER:-exported_symbols_list,${module_dir}/exports.txt")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${module_dir}/exports.txt")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy "${module_dir}/PkgInfo" "${bundle_dir}/Contents/PkgInfo"
      VERBATIM)
    # Apple silicon runs no unsigned code: on a Mac, an ad-hoc signature over the finished
    # bundle after every link (so after the PkgInfo copy). A cross build has no codesign.
    if(CMAKE_HOST_APPLE)
      find_program(PELORA_CODESIGN codesign)
      if(PELORA_CODESIGN)
        add_custom_command(TARGET ${target} POST_BUILD
          COMMAND ${PELORA_CODESIGN} --force --sign - "${bundle_dir}"
          VERBATIM)
      endif()
    endif()
  elseif(WIN32)
    # The DLL named like the bundle, with the bundle's extension: Contents/x86_64-win/<NAME>.vst3.
    # exports.def names its only exports (nothing else is exported automatically); the toolchain
    # links the compiler's runtimes in, so that it imports only the system's DLLs.
    set_target_properties(${target} PROPERTIES
      PREFIX ""
      SUFFIX ".vst3"
      LIBRARY_OUTPUT_DIRECTORY "${bundle_dir}/Contents/x86_64-win")
    target_sources(${target} PRIVATE "${module_dir}/exports.def")
    target_link_options(${target} PRIVATE "LINKER:--exclude-all-symbols" "LINKER:--no-undefined")
    # The version resource, from the project's version.
    set(bundle_name "${ARG_NAME}")
    configure_file("${module_dir}/version.rc.in" "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc" @ONLY)
    target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
    # The bundle ships stripped; its debug information stays beside the build, in
    # <build>/<NAME>.vst3.debug, named by the DLL's debug link, for reading crash addresses.
    set(debug_file "${CMAKE_BINARY_DIR}/${ARG_NAME}.vst3.debug")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug "$<TARGET_FILE:${target}>" "${debug_file}"
      COMMAND ${CMAKE_OBJCOPY} --strip-all "--add-gnu-debuglink=${debug_file}"
              "$<TARGET_FILE:${target}>"
      VERBATIM)
  else()
    # The host derives the file name from the bundle's name: Contents/x86_64-linux/<NAME>.so.
    set_target_properties(${target} PROPERTIES
      PREFIX ""
      SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY "${bundle_dir}/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux")
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${module_dir}/exports.map"
      "LINKER:--exclude-libs,ALL")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${module_dir}/exports.map")
    # Sanitizer runtimes must be the process's own and shared: only the plain build links the
    # C++ runtime in, and only it can promise that no symbol is left undefined.
    if(NOT PELORA_SANITIZE)
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc "LINKER:--no-undefined")
    endif()
  endif()
endfunction()

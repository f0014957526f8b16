# Cross-compiles the plug-in for macOS on Linux with Debian's clang 16, libc++ 16 and ld64.lld,
# so that every translation unit of the bundle is compiled and the Mach-O bundle is linked
# without a Mac (scripts/cross-check.sh macos drives it). There is no Apple SDK here: the C
# library's declarations are musl's, with our overlay of Apple's own values on top
# (cmake/macos-sdk-overlay/README.md says what it holds and where each value was checked).
# A build on a Mac needs none of this: it uses Apple's clang and SDK.
#
#   cmake -S . -B build-macos-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/macos-cross.cmake \
#         -DPELORA_MACOS_ARCH=x86_64        (or arm64; one architecture per build folder)
#
# The system's libraries (libSystem, libc++, AppKit...) are not here to link against: the
# bundle leaves their symbols undefined for the loader (-undefined dynamic_lookup), which a host
# process on macOS provides. The result is checked by its symbols, not run.

set(CMAKE_SYSTEM_NAME Darwin)
set(PELORA_MACOS_ARCH "$ENV{PELORA_MACOS_ARCH}" CACHE STRING "x86_64 or arm64")
if(NOT PELORA_MACOS_ARCH)
  set(PELORA_MACOS_ARCH x86_64)
endif()
# The oldest systems we target: 10.13 on Intel; Apple silicon starts at 11.
if(PELORA_MACOS_ARCH STREQUAL "x86_64")
  set(pelora_macos_min 10.13)
elseif(PELORA_MACOS_ARCH STREQUAL "arm64")
  set(pelora_macos_min 11.0)
else()
  message(FATAL_ERROR "PELORA_MACOS_ARCH must be x86_64 or arm64, not '${PELORA_MACOS_ARCH}'")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${PELORA_MACOS_ARCH})
set(CMAKE_SYSTEM_VERSION ${pelora_macos_min})
set(pelora_triple ${PELORA_MACOS_ARCH}-apple-macos${pelora_macos_min})
# try_compile runs in projects of its own: they must see the same architecture.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELORA_MACOS_ARCH)

set(llvm_bin /usr/lib/llvm-16/bin)
set(CMAKE_C_COMPILER ${llvm_bin}/clang)
set(CMAKE_CXX_COMPILER ${llvm_bin}/clang++)
set(CMAKE_OBJC_COMPILER ${llvm_bin}/clang)
set(CMAKE_OBJCXX_COMPILER ${llvm_bin}/clang++)
foreach(lang C CXX OBJC OBJCXX)
  set(CMAKE_${lang}_COMPILER_TARGET ${pelora_triple})
endforeach()
set(CMAKE_AR ${llvm_bin}/llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${llvm_bin}/llvm-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${llvm_bin}/llvm-nm CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL ${llvm_bin}/llvm-install-name-tool CACHE FILEPATH "")
set(CMAKE_LIPO ${llvm_bin}/llvm-lipo CACHE FILEPATH "")
# No SDK: CMake must not look for one, nor pass -isysroot.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET ${pelora_macos_min} CACHE STRING "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)

# Links to the build machine's headers that the build uses, and a corrected copy of some (below),
# in a folder of the user's cache.
set(pelora_deps_dir "$ENV{PELORA_DEPS_DIR}")
if(NOT pelora_deps_dir)
  if(DEFINED ENV{XDG_CACHE_HOME})
    set(pelora_deps_dir "$ENV{XDG_CACHE_HOME}/pelora-send")
  else()
    set(pelora_deps_dir "$ENV{HOME}/.cache/pelora-send")
  endif()
endif()
set(pelora_root ${pelora_deps_dir}/macos-root)

# Header search, in the order an SDK build has it: libc++ (with our __config_site, which turns
# on libc++'s availability markings, so that a library feature newer than the deployment target
# is a compile error as with Apple's headers), clang's own headers, our overlay, musl's C library.
set(pelora_overlay ${CMAKE_CURRENT_LIST_DIR}/macos-sdk-overlay)
set(pelora_musl_include /usr/include/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-musl)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
                OUTPUT_VARIABLE pelora_clang_resource OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(dir ${pelora_overlay}/libcxx /usr/lib/llvm-16/include/c++/v1 ${pelora_clang_resource}/include
            ${pelora_musl_include})
  if(NOT IS_DIRECTORY ${dir})
    message(FATAL_ERROR "${dir} is missing: scripts/install-deps.sh macos-cross installs it")
  endif()
endforeach()
set(pelora_search
    "-nostdinc -nostdinc++ -isystem ${pelora_overlay}/libcxx -isystem /usr/lib/llvm-16/include/c++/v1"
    "-isystem ${pelora_clang_resource}/include -isystem ${pelora_overlay}/include"
    "-isystem ${pelora_musl_include}")
string(JOIN " " pelora_search ${pelora_search})
# Khronos' GL headers (Debian's libgl-dev) behind the overlay's OpenGL/gl3.h, through a folder
# that holds them alone (see pelora_link_headers below).
set(pelora_khronos_search "-isystem ${pelora_root}/khronos")
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_INIT "${pelora_search} ${pelora_khronos_search}")
endforeach()
# Objective-C(++), for the Cocoa shell: Apple's runtime ABI for the deployment target, and the
# classes' and methods' declarations from GNUstep's Foundation and AppKit headers, with our
# overlay of Apple's declarations where GNUstep's differ in front of them
# (macos-sdk-overlay/appkit) and GCC's Objective-C headers, which GNUstep's include, as
# corrected for Apple's runtime below. Blocks are off: GNUstep's headers would declare their
# block types for its own runtime, and our code uses none.
set(pelora_objc_search
    "-fobjc-runtime=macosx-${pelora_macos_min} -fno-blocks"
    "-nostdinc -nostdinc++ -isystem ${pelora_overlay}/libcxx -isystem /usr/lib/llvm-16/include/c++/v1"
    "-isystem ${pelora_clang_resource}/include -isystem ${pelora_overlay}/appkit"
    "-isystem ${pelora_overlay}/include -isystem ${pelora_musl_include}"
    "-isystem ${pelora_root}/objc -isystem /usr/include/GNUstep ${pelora_khronos_search}")
string(JOIN " " pelora_objc_search ${pelora_objc_search})
foreach(lang OBJC OBJCXX)
  set(CMAKE_${lang}_FLAGS_INIT "${pelora_objc_search}")
endforeach()

# Linking: ld64.lld (clang passes it the architecture and the platform version), none of the
# system's libraries but stand-ins that name libSystem and libc++ as the bundle's dependencies,
# as a link on a Mac does; their symbols are left to the loader.
# (The header-search flags above reach the link line too, where clang would warn about them.)
# The frameworks and libobjc are stand-ins of the same kind (macos-sdk-overlay/frameworks, lib),
# found by the -framework and -l options that a link on a Mac has.
set(pelora_link_flags
    "-fuse-ld=lld -nostdlib -Wl,-undefined,dynamic_lookup -Wno-unused-command-line-argument"
    "-F${pelora_overlay}/frameworks -L${pelora_overlay}/lib")
string(JOIN " " pelora_link_flags ${pelora_link_flags})
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${pelora_link_flags}")
endforeach()
foreach(lang C CXX OBJC OBJCXX)
  set(CMAKE_${lang}_STANDARD_LIBRARIES_INIT
      "${pelora_overlay}/lib/libc++.tbd ${pelora_overlay}/lib/libSystem.tbd")
endforeach()
# Checks that CMake compiles while configuring must not need a link.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Debian's headers for the libraries we use (Boost, nlohmann/json) are found through a folder
# that holds links to them alone, so that nothing else of /usr/include (glibc) can be reached.
function(pelora_link_headers target source)
  if(NOT EXISTS ${target})
    get_filename_component(parent ${target} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${source} ${target} SYMBOLIC)
  endif()
endfunction()
foreach(item include/boost include/nlohmann share/cmake/nlohmann_json)
  pelora_link_headers(${pelora_root}/usr/${item} /usr/${item})
endforeach()
foreach(item GL KHR)
  pelora_link_headers(${pelora_root}/khronos/${item} /usr/include/${item})
endforeach()

# GCC's Objective-C headers for Apple's runtime: a copy with two declarations corrected.
# - object_getClass is an inline function there that reads GCC's object layout; Apple's runtime
#   exports it (and clang's id has no fields to read).
# - BOOL is unsigned char there; Apple's is bool on arm64 and signed char on x86_64, which the
#   methods' type encodings carry.
# Written into the shared folder only when the content changes, so that builds side by side see
# a whole file.
execute_process(COMMAND gcc -print-file-name=include/objc/objc.h
                OUTPUT_VARIABLE pelora_gcc_objc_h OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${pelora_gcc_objc_h}" OR NOT IS_ABSOLUTE "${pelora_gcc_objc_h}")
  message(FATAL_ERROR "GCC's <objc/objc.h> is missing: scripts/install-deps.sh macos-cross "
                      "installs it (gobjc)")
endif()
get_filename_component(pelora_gcc_objc_dir ${pelora_gcc_objc_h} DIRECTORY)
file(GLOB pelora_gcc_objc_headers RELATIVE ${pelora_gcc_objc_dir} ${pelora_gcc_objc_dir}/*.h)
function(pelora_objc_fix text_var header pattern replacement)
  string(REGEX REPLACE "${pattern}" "${replacement}" fixed "${${text_var}}")
  if(fixed STREQUAL ${text_var})
    message(FATAL_ERROR "${header} is not as expected: the correction for Apple's runtime "
                        "(cmake/macos-cross.cmake) no longer applies")
  endif()
  set(${text_var} "${fixed}" PARENT_SCOPE)
endfunction()
foreach(header IN LISTS pelora_gcc_objc_headers)
  file(READ ${pelora_gcc_objc_dir}/${header} text)
  if(header STREQUAL "runtime.h")
    pelora_objc_fix(text ${header} "static inline Class\nobject_getClass \\(id object\\)\n{[^}]*}"
                    "objc_EXPORT Class object_getClass (id object);")
  elseif(header STREQUAL "objc.h")
    string(CONCAT apple_bool "#if defined(__aarch64__)\ntypedef bool BOOL;\n"
                             "#else\ntypedef signed char BOOL;\n#endif")
    pelora_objc_fix(text ${header} "typedef unsigned char  BOOL;" "${apple_bool}")
  endif()
  set(copy ${pelora_root}/objc/objc/${header})
  set(old "")
  if(EXISTS ${copy})
    file(READ ${copy} old)
  endif()
  if(NOT old STREQUAL text)
    string(RANDOM LENGTH 8 tag)
    file(WRITE ${copy}.${tag} "${text}")
    file(RENAME ${copy}.${tag} ${copy})
  endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH ${pelora_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(Boost_NO_BOOST_CMAKE ON)

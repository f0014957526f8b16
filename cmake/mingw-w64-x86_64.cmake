# Cross-compiling for Windows x86-64 with Debian's MinGW-w64, thread model posix (winpthreads):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# (`make windows` does this.) Packages: scripts/install-deps.sh windows-cross.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(PELORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PELORA_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${PELORA_MINGW_TRIPLE}-objdump)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PELORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# For every file: Windows 10's API; <windows.h> without winsock.h (which would clash with Asio's
# winsock2.h) and without the min and max macros.
set(windows_definitions "-DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0A00")
set(CMAKE_C_FLAGS_INIT "${windows_definitions}")
set(CMAKE_CXX_FLAGS_INIT "${windows_definitions}")

# The compiler's own runtimes (libgcc, libstdc++, winpthreads) are linked in, so that our DLL and
# programs need only the system's DLLs and never meet another plug-in's copy of them.
set(static_runtimes "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${static_runtimes}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${static_runtimes}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${static_runtimes}")

# Debian's header-only libraries (Boost, nlohmann/json) are the build machine's own: their
# package files describe /usr/include, which must never come before MinGW's headers. These
# stand-ins add it after them (-idirafter).
set(Boost_DIR ${CMAKE_CURRENT_LIST_DIR}/debian-headers CACHE PATH "Debian's Boost headers, for the cross build")
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/debian-headers CACHE PATH "Debian's nlohmann/json headers, for the cross build")

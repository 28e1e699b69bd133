# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Without a Windows Qt the build holds the Qt-free parts: the COM backend, starloom-probe and
# their tests. The programs are linked statically, so they need no runtime DLLs beside them.
# When wine64 is installed, CTest runs the test programs under it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(STARLOOM_MINGW_TRIPLET x86_64-w64-mingw32)

find_program(CMAKE_CXX_COMPILER NAMES ${STARLOOM_MINGW_TRIPLET}-g++-posix ${STARLOOM_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${STARLOOM_MINGW_TRIPLET}-gcc-posix ${STARLOOM_MINGW_TRIPLET}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${STARLOOM_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${STARLOOM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 is not on PATH.
find_program(STARLOOM_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(STARLOOM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${STARLOOM_WINE})
endif()

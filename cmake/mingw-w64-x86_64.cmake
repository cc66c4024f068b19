# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers of the posix
# thread model (g++-mingw-w64-x86-64-posix, whose std::thread and std::mutex
# the posix model provides). The C and C++ runtimes and winpthread are linked
# statically, so that every .exe runs on its own, under Wine or on Windows,
# with no DLL beside it. Programs built for the target, the tests and CMake's
# own listing of them included, run under Wine (wine64) through
# cmake/wine-run, in a Wine prefix of the build folder's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(hnddc_target x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${hnddc_target}-gcc-posix)
set(CMAKE_CXX_COMPILER ${hnddc_target}-g++-posix)
set(CMAKE_RC_COMPILER ${hnddc_target}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Libraries, headers and packages of the target only, so that none of the
# build machine's (Google Benchmark, ITK, GoogleTest) is taken for the target's;
# programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${hnddc_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian installs the 64-bit loader outside the search path when the 32-bit
# one is not installed.
find_program(hnddc_wine NAMES wine64 wine PATHS /usr/lib/wine REQUIRED)
set(hnddc_wine_prefix ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${hnddc_wine} ${hnddc_wine_prefix})

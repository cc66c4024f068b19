# Cross build for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu, which brings the target's C library in
# /usr/aarch64-linux-gnu). Programs built for the target, the tests and
# CMake's own listing of them included, run under qemu-user, which finds the
# target's dynamic loader and libraries through -L.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(hnddc_target aarch64-linux-gnu)
set(hnddc_target_root /usr/${hnddc_target})
set(CMAKE_C_COMPILER ${hnddc_target}-gcc)
set(CMAKE_CXX_COMPILER ${hnddc_target}-g++)

# Libraries, headers and packages of the target only, so that none of the
# build machine's (Google Benchmark, ITK, GoogleTest) is taken for the target's;
# programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH ${hnddc_target_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The statically linked emulator (qemu-user-static) first: a library preloaded
# into the target's program through LD_PRELOAD, as some tests do, is then left
# to the target's loader, where the dynamically linked one's own loader would
# refuse it with a line on standard error.
find_program(hnddc_qemu NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${hnddc_qemu} -L ${hnddc_target_root})

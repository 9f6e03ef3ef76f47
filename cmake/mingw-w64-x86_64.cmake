# Cross-compiling the Windows build with mingw-w64 on Debian; tests run under Wine.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# TRELVANO_MINGW_ARCH=i686 gives the 32-bit build, which compiles here but cannot run (no
# 32-bit Wine on this machine).
set(CMAKE_SYSTEM_NAME Windows)
set(TRELVANO_MINGW_ARCH x86_64 CACHE STRING "x86_64, or i686 for the 32-bit build")
set(CMAKE_SYSTEM_PROCESSOR ${TRELVANO_MINGW_ARCH})
set(_triple ${TRELVANO_MINGW_ARCH}-w64-mingw32)

# The -posix compilers: the -win32 ones have no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static: without it the executables need the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and gtest_discover_tests run the test executables through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

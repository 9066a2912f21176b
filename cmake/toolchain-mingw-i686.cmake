# Cross-build for Windows (i686) with MinGW-w64 from Debian.
# The -posix compilers carry the threading support std::mutex needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ULX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${ULX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ULX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${ULX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ULX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No emulator: these machines run no 32-bit Windows code, so the i686 build is
# built and checked statically only.

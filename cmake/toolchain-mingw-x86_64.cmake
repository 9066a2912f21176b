# Cross-build for Windows (x86_64) with MinGW-w64 from Debian.
# The -posix compilers carry the threading support std::mutex needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ULX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${ULX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ULX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${ULX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ULX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine's 64-bit loader through scripts/wine-run, which
# refuses to start outside the namespace that hides the real serial devices.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)

# Cross-compiles for 64-bit Windows with mingw-w64 (Debian's g++-mingw-w64-x86-64-posix).
# Test programs run under Wine through tools/wine-run.sh, in a Wine prefix of the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(pelmoric_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${pelmoric_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${pelmoric_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${pelmoric_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${pelmoric_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)

# Cross-builds nelvo.exe on Linux with Debian's mingw-w64, posix-thread
# variant: the win32 variant has no std::mutex, which GoogleTest needs.
#   cmake -S . -B build-mingw --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NELVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NELVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NELVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NELVO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NELVO_MINGW_TRIPLE})
# Build tools (Python for the end-to-end suite) come from the host; libraries
# and headers only from the target's own tree.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the test programs under Wine.
find_program(NELVO_WINE NAMES wine)
if(NELVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NELVO_WINE})
endif()

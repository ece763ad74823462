# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix
# threads flavour, for std::thread). Programs are linked statically, so that
# an .exe needs none of mingw's DLLs beside it; tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_halvern_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_halvern_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_halvern_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_halvern_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_halvern_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run under wine, in a wine prefix of the build directory's own (made
# while building: WineTestServer.cmake), quiet unless something fails, and
# through wine-run.sh, which starts a program again that wine never ran.
find_program(HALVERN_WINE wine)
if(HALVERN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
      sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${HALVERN_WINE})
endif()

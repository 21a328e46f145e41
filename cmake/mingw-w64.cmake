# Cross build for 64-bit Windows with Debian's mingw-w64, run under wine:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(AUTOREG_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix threads variant: GoogleTest needs std::thread's relatives.
set(CMAKE_C_COMPILER ${AUTOREG_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AUTOREG_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${AUTOREG_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${AUTOREG_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static, so that wine (or a bare Windows machine) needs none of the
# toolchain's DLLs beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs built here run under wine, in a prefix of their own inside the
# build directory, with wine's own messages and first-run dialogs kept quiet.
# Every process that wine starts looks the host's time zone up among the
# zones of its registry, in their order, at some 400 calls of its server for
# a host on UTC; the zone they begin with (Kabul's, UTC+4:30 without daylight
# saving) is found at the first. No program here reads the local time.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(AUTOREG_WINE wine)
  if(AUTOREG_WINE)
    set(AUTOREG_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_COMMAND} -E env WINEPREFIX=${AUTOREG_WINE_PREFIX} WINEDEBUG=-all
        "WINEDLLOVERRIDES=mscoree,mshtml=" TZ=AFT-4:30 ${AUTOREG_WINE})
  endif()
endif()

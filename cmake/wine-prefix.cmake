# Sets up a fresh wine prefix, keeping wine's talk about it to itself:
#   cmake -DWINE=/usr/bin/wine -DPREFIX=DIR -P wine-prefix.cmake
set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
execute_process(COMMAND ${WINE} wineboot --init
                RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wine could not set up ${PREFIX}:\n${said}")
endif()
# wineboot may leave work to the prefix's server; wait until it is done.
get_filename_component(wine_dir ${WINE} DIRECTORY)
find_program(wineserver NAMES wineserver HINTS ${wine_dir} /usr/lib/wine)
if(wineserver)
  execute_process(COMMAND ${wineserver} -w OUTPUT_QUIET ERROR_QUIET)
endif()

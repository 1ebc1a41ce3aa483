# Test programs of the Windows cross build run under wine, in a wine prefix
# of this build folder's own (so builds and people running wine side by side
# never share one), made once with `wineboot -i`. Mono and Gecko are not
# wanted; without the override wineboot would offer to install them.
find_program(QUORVANE_WINE wine REQUIRED)
set(QUORVANE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(QUORVANE_WINE_ENV WINEPREFIX=${QUORVANE_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
if(NOT EXISTS "${QUORVANE_WINEPREFIX}/system.reg")
  message(STATUS "Making the wine prefix ${QUORVANE_WINEPREFIX}")
  execute_process(COMMAND env ${QUORVANE_WINE_ENV} wineboot -i
    RESULT_VARIABLE wineboot_status OUTPUT_QUIET ERROR_QUIET)
  # wineboot returns before its wineserver has written the registry.
  execute_process(COMMAND env ${QUORVANE_WINE_ENV} wineserver -w)
  if(NOT EXISTS "${QUORVANE_WINEPREFIX}/system.reg")
    message(FATAL_ERROR "wineboot -i did not make ${QUORVANE_WINEPREFIX} (status ${wineboot_status})")
  endif()
endif()
# Without a preloader (Debian's wine has none) wine takes the addresses a
# Windows process needs, the shared user data at 0x7ffe0000 among them, from
# whatever the randomised Unix layout left free; now and then that address is
# taken and the program never starts ("failed to map the shared user data:
# c0000018"). With the layout fixed (setarch -R, kept by every process wine
# starts from there) the same addresses are free on every run.
find_program(QUORVANE_SETARCH setarch REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVANE_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} --addr-no-randomize
    env ${QUORVANE_WINE_ENV} ${QUORVANE_WINE})

# The tests of a cross-built Windows program run under wine, all in one wine
# prefix, the build directory's own. The prefix is made while building
# (wineboot, a few seconds, once), and one wineserver is kept running for the
# whole test run. Without that, a test that starts while the prefix is still
# being set up, or while the server of the test before it is exiting, can
# fail without a word.
if(NOT HALVERN_WINE)
  return()
endif()
find_program(HALVERN_WINESERVER wineserver REQUIRED)

set(HALVERN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# No Mono and no Gecko: nothing here needs .NET or HTML, and they would be
# looked for on every new prefix.
set(wine_environment env WINEPREFIX=${HALVERN_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)

add_custom_command(
  OUTPUT ${HALVERN_WINE_PREFIX}/system.reg
  COMMAND ${wine_environment} ${HALVERN_WINE} wineboot --init
  COMMAND ${wine_environment} ${HALVERN_WINESERVER} --wait
  COMMENT "Making the wine prefix the tests run in"
  VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS ${HALVERN_WINE_PREFIX}/system.reg)

# The window's tests need an X display, and so does the server's desktop,
# which the first program on a new server starts: one virtual display (Xvfb)
# serves the whole run, started before the server. HALVERN_WINE_DISPLAY runs
# a command with it.
set(display_script ${PROJECT_SOURCE_DIR}/cmake/xvfb-display.sh)
set(display_file ${CMAKE_BINARY_DIR}/wine-display)
set(HALVERN_WINE_DISPLAY sh ${display_script} run ${display_file})
add_test(NAME wine_display_start COMMAND sh ${display_script} start ${display_file})
add_test(NAME wine_display_stop COMMAND sh ${display_script} stop ${display_file})
set_tests_properties(wine_display_start PROPERTIES FIXTURES_SETUP wine_display)
# The server needs the display, so the display goes with it: it ends after
# the server, which ends after every test under wine.
set_tests_properties(wine_display_stop PROPERTIES FIXTURES_CLEANUP wine_display DEPENDS wine_server_stop)

set(server_script ${PROJECT_SOURCE_DIR}/cmake/wine-test-server.sh)
add_test(NAME wine_server_start
         COMMAND ${HALVERN_WINE_DISPLAY} ${wine_environment} sh ${server_script} start ${HALVERN_WINE} ${HALVERN_WINESERVER})
add_test(NAME wine_server_stop COMMAND ${wine_environment} sh ${server_script} stop ${HALVERN_WINE} ${HALVERN_WINESERVER})
set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server FIXTURES_REQUIRED wine_display)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server)

# Every test under wine needs the server; one that hangs in wine fails in
# two minutes instead of holding up the run.
set(HALVERN_TEST_PROPERTIES FIXTURES_REQUIRED wine_server TIMEOUT 120)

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

set(server_script ${PROJECT_SOURCE_DIR}/cmake/wine-test-server.sh)
add_test(NAME wine_server_start COMMAND ${wine_environment} sh ${server_script} start ${HALVERN_WINE} ${HALVERN_WINESERVER})
add_test(NAME wine_server_stop COMMAND ${wine_environment} sh ${server_script} stop ${HALVERN_WINE} ${HALVERN_WINESERVER})
set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server)

# Every test under wine needs the server; one that hangs in wine fails in
# two minutes instead of holding up the run.
set(HALVERN_TEST_PROPERTIES FIXTURES_REQUIRED wine_server TIMEOUT 120)

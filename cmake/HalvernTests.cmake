include(GoogleTest)

# halvern_add_test(NAME [OWN_MAIN] SOURCES... LIBS ...): one GoogleTest
# executable whose cases CTest runs one by one. OWN_MAIN: the sources bring
# their own main() (Qt tests set up their application there).
# RUN_WITH: a command that runs the test program (and lists its cases) in
# place of the emulator, the emulator's command following it.
# HALVERN_TEST_PROPERTIES: properties every case gets besides PROPERTIES.
function(halvern_add_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;LIBS;PROPERTIES;RUN_WITH" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock halvern_warnings)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(ARG_RUN_WITH)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_RUN_WITH};${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  # Cross-built tests are listed when CTest starts (under the emulator, with
  # the test preset's environment), not when they are built.
  if(CMAKE_CROSSCOMPILING)
    set(discovery DISCOVERY_MODE PRE_TEST)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 ${discovery}
                       PROPERTIES ${ARG_PROPERTIES} ${HALVERN_TEST_PROPERTIES})
endfunction()

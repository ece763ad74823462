# GoogleTest for the Windows build: an installed one if the cross
# environment has it, else built here from Debian's sources (libgtest-dev
# puts them in /usr/src/googletest), which names its targets GTest::gtest,
# GTest::gtest_main and GTest::gmock as an installed one does.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  set(HALVERN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built when none is installed")
  if(NOT EXISTS ${HALVERN_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest for the Windows build: install libgtest-dev (its sources) or set HALVERN_GOOGLETEST_SOURCE")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${HALVERN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

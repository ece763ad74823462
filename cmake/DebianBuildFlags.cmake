# Debian's compiler and linker flags for a package build, as dpkg-buildflags
# gives them with every hardening feature on (DEB_BUILD_MAINT_OPTIONS
# hardening=+all): fortified functions, stack protector, read-only relocations
# bound at start-up, control-flow protection; PIE is the compiler's default.
# Applied to every target of the build, so nothing of ours is left out.

function(_halvern_debian_flags out name)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${HALVERN_DPKG_BUILDFLAGS} --get ${name}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed (${status})")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

function(halvern_apply_debian_build_flags)
  find_program(HALVERN_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT HALVERN_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "HALVERN_HARDENING needs dpkg-buildflags (Debian package dpkg-dev)")
  endif()
  _halvern_debian_flags(cppflags CPPFLAGS)
  _halvern_debian_flags(cflags CFLAGS)
  _halvern_debian_flags(cxxflags CXXFLAGS)
  _halvern_debian_flags(ldflags LDFLAGS)
  foreach(flag IN LISTS cppflags)
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${flag}>")
  endforeach()
  foreach(flag IN LISTS cflags)
    add_compile_options("$<$<COMPILE_LANGUAGE:C>:${flag}>")
  endforeach()
  foreach(flag IN LISTS cxxflags)
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${flag}>")
  endforeach()
  add_link_options(${ldflags})
  list(JOIN cppflags " " cppflags)
  list(JOIN cxxflags " " cxxflags)
  list(JOIN ldflags " " ldflags)
  message(STATUS "Debian build flags: ${cppflags} ${cxxflags}; linking: ${ldflags}")
endfunction()

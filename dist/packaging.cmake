# CPack set-up for the Debian package "halvern". Included at the end of
# dist/CMakeLists.txt; `cpack -G DEB` in the build directory (or the
# `package` target) then builds halvern_<version>_<arch>.deb.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "halvern")
set(CPACK_PACKAGE_VENDOR "Halvern developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sets the real-time clock of a USB HID clock device")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Stripped executables, no debug symbols package.
set(CPACK_STRIP_FILES ON)

# Build directories configured before the real address was known still hold
# the placeholder; they get the real one.
if(HALVERN_PACKAGE_MAINTAINER MATCHES "@halvern\\.invalid>$")
  unset(HALVERN_PACKAGE_MAINTAINER CACHE)
endif()
set(HALVERN_PACKAGE_MAINTAINER "Halvern developers <halvern@users.noreply.github.com>" CACHE STRING
    "Maintainer field of the Debian package: name <e-mail>")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HALVERN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Extended description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Halvern is a small desktop tool that shows the local time to the
millisecond and, once started, sets the real-time clock of a USB HID
clock device (by default USB 0c45:800b) every time it is plugged in.
.
A udev rule gives the user at the local seat access to that device's
hidraw nodes, so the tool runs without root rights.")

# Library dependencies (Qt 6 Widgets, hidapi, libudev, ...) come from
# dpkg-shlibdeps (package dpkg-dev); CPack appends them to the explicit ones.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# init-system-helpers: deb-systemd-helper and deb-systemd-invoke, which the
# maintainer scripts use to enable, start, restart, stop and purge the service.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-arphic-uming, init-system-helpers (>= 1.54~)")

# Maintainer scripts: apply the udev rule to devices already plugged in;
# enable and start halvern-sync.service, restart it on upgrade, stop it on
# removal and drop its links on purge.
set(_halvern_debian_dir "${CMAKE_CURRENT_BINARY_DIR}/debian")
foreach(script IN ITEMS postinst prerm postrm)
  configure_file(debian/${script} "${_halvern_debian_dir}/${script}" COPYONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${_halvern_debian_dir}/postinst;${_halvern_debian_dir}/prerm;${_halvern_debian_dir}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# A stripping install (cpack, `cmake --install --strip`) also drops the
# compiler's .comment and .note sections from the executables, as Debian's
# own packaging tools do. Runs after src/app and src/cli installed them.
install(CODE "set(_halvern_strip [[${CMAKE_STRIP}]])
  set(_halvern_bindir [[${CMAKE_INSTALL_BINDIR}]])")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP AND _halvern_strip)
    if(NOT IS_ABSOLUTE "${_halvern_bindir}")
      set(_halvern_bindir "${CMAKE_INSTALL_PREFIX}/${_halvern_bindir}")
    endif()
    foreach(_halvern_program IN ITEMS halvern halvern-sync)
      set(_halvern_file "$ENV{DESTDIR}${_halvern_bindir}/${_halvern_program}")
      if(EXISTS "${_halvern_file}")
        execute_process(COMMAND "${_halvern_strip}" --remove-section=.comment --remove-section=.note
                                "${_halvern_file}" RESULT_VARIABLE _halvern_status)
        if(NOT _halvern_status EQUAL 0)
          message(FATAL_ERROR "stripping ${_halvern_file} failed")
        endif()
      endif()
    endforeach()
  endif()
]])

include(CPack)

# CPack set-up for the Debian package "halvern". Included at the end of
# dist/CMakeLists.txt; `cpack -G DEB` in the build directory (or the
# `package` target) then builds halvern_<version>_<arch>.deb.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "halvern")
set(CPACK_PACKAGE_VENDOR "Halvern developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sets the real-time clock of a USB HID clock device")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(HALVERN_PACKAGE_MAINTAINER "Halvern maintainers <maintainers@halvern.invalid>" CACHE STRING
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
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-arphic-uming")

# Maintainer scripts: apply the udev rule to devices already plugged in.
set(_halvern_debian_dir "${CMAKE_CURRENT_BINARY_DIR}/debian")
foreach(script IN ITEMS postinst postrm)
  configure_file(debian/${script} "${_halvern_debian_dir}/${script}" COPYONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_halvern_debian_dir}/postinst;${_halvern_debian_dir}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

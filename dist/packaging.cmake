# CPack set-up for the two Debian packages, one per install component.
# Included at the end of dist/CMakeLists.txt; `cpack -G DEB` in the build
# directory (or the `package` target) then builds
# halvern-sync_<version>_<arch>.deb and halvern_<version>_<arch>.deb:
#
#   halvern-sync (component "sync"): the command halvern-sync, the systemd
#     unit halvern-sync.service (enabled and started on installation), the
#     udev rule 70-halvern.rules, the sysusers.d entry of the group halvern
#     and halvern-sync(1). No Qt, no X, no fonts: for a machine with no
#     desktop.
#   halvern (component "window"): the window, its desktop entry, icon,
#     AppStream data, the autostart entry and halvern(1); it depends on
#     halvern-sync of the same version.
#
# Until 1.0.0.2 one package, halvern, held all of it: halvern-sync takes the
# files that moved over from it (Breaks and Replaces), so an upgrade of
# that package to the two works.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "halvern")
set(CPACK_PACKAGE_VENDOR "Halvern developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# CPack puts this above each package's description unless it is CPack's own
# default; each description below brings its own first line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Stripped executables, no debug symbols package.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL sync window)

# Build directories configured before the real address was known still hold
# the placeholder; they get the real one.
if(HALVERN_PACKAGE_MAINTAINER MATCHES "@halvern\\.invalid>$")
  unset(HALVERN_PACKAGE_MAINTAINER CACHE)
endif()
set(HALVERN_PACKAGE_MAINTAINER "Halvern developers <halvern@users.noreply.github.com>" CACHE STRING
    "Maintainer field of the Debian packages: name <e-mail>")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HALVERN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SOURCE "halvern")
# Library dependencies (Qt 6 Widgets for the window; hidapi, libudev, ...)
# come from dpkg-shlibdeps (package dpkg-dev); CPack appends them to the
# explicit ones.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The first version with halvern-sync a package of its own.
set(HALVERN_SPLIT_VERSION "1.0.0.2")

set(CPACK_DEBIAN_SYNC_PACKAGE_NAME "halvern-sync")
# init-system-helpers: deb-systemd-helper and deb-systemd-invoke, which the
# maintainer scripts use to enable, start, restart, stop and purge the service.
set(CPACK_DEBIAN_SYNC_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_SYNC_PACKAGE_BREAKS "halvern (<< ${HALVERN_SPLIT_VERSION}~)")
set(CPACK_DEBIAN_SYNC_PACKAGE_REPLACES "halvern (<< ${HALVERN_SPLIT_VERSION}~)")
# Extended descriptions; CPack indents them. The first line is the summary.
set(CPACK_DEBIAN_SYNC_DESCRIPTION "keeps the clock of a USB HID clock device right, no desktop needed
halvern-sync sets the real-time clock of a USB HID clock device (by default
USB 0c45:800b) from this computer's local time: once, or with --follow at
every plug-in, after the system clock or the time zone changes, and hourly.
.
This package installs the command halvern-sync, its manual page, the
systemd service halvern-sync.service, the udev rule 70-halvern.rules (the
user at the local seat and the group halvern may open the clock's command
interface, nothing else) and the sysusers.d entry of that group.
.
The service is on by default: installing the package enables and starts
halvern-sync.service, which runs halvern-sync --follow as an unprivileged
user of its own and keeps every plugged-in clock right with nobody logged
in. To turn it off: systemctl disable --now halvern-sync.service")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME "halvern")
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "halvern-sync (= ${PROJECT_VERSION}), fonts-arphic-uming")
# The window on a Wayland desktop without XWayland needs Qt's Wayland plugin.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "desktop window that sets the clock of a USB HID clock device
Halvern is a small desktop tool that shows the local time to the
millisecond and, once started, sets the real-time clock of a USB HID clock
device (by default USB 0c45:800b) every time it is plugged in.
.
This package installs the window halvern, its desktop entry, icon,
AppStream data, an autostart entry (installed, not enabled) and its manual
page.
.
It depends on halvern-sync, which brings the udev rule that gives the user
at the seat access to the device, and the service halvern-sync.service,
which is on by default: installing it enables and starts the service, and
it keeps the clock right with no window open. To turn it off:
systemctl disable --now halvern-sync.service")

# Maintainer scripts of halvern-sync: apply the udev rule to devices already
# plugged in; enable and start halvern-sync.service, restart it on upgrade,
# stop it on removal and drop its links on purge. The window needs none.
set(_halvern_debian_dir "${CMAKE_CURRENT_BINARY_DIR}/debian")
set(CPACK_DEBIAN_SYNC_PACKAGE_CONTROL_EXTRA "")
foreach(script IN ITEMS postinst prerm postrm)
  configure_file(debian/halvern-sync.${script} "${_halvern_debian_dir}/halvern-sync/${script}" COPYONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_SYNC_PACKAGE_CONTROL_EXTRA "${_halvern_debian_dir}/halvern-sync/${script}")
endforeach()

# A stripping install (cpack, `cmake --install --strip`) also drops the
# compiler's .comment and .note sections from the executables, as Debian's
# own packaging tools do. Runs after src/app and src/cli installed them, in
# each package's component.
foreach(_halvern_component IN ITEMS sync window)
  install(CODE "set(_halvern_strip [[${CMAKE_STRIP}]])
    set(_halvern_bindir [[${CMAKE_INSTALL_BINDIR}]])" COMPONENT ${_halvern_component})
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
  ]] COMPONENT ${_halvern_component})
endforeach()

include(CPack)

# The Debian package of the Linux program (scripts/package.sh runs `cpack` on a build made with
# CMAKE_INSTALL_PREFIX=/usr). Its dependencies are those of the shared libraries it links,
# found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME starloom)
set(CPACK_PACKAGE_VENDOR "Velmont Software")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builds a telescope pointing map unattended")
set(CPACK_PACKAGE_DESCRIPTION
    "Starloom II slews the mount to each position of a list, takes a CCD image, has it
plate-solved and adds the position to the planetarium program's pointing model.
It comes with a point list generator, a horizon limit editor, a sky view, a
PEC curve generator, headless commands and a simulated observatory.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmont Software <starloom@velmont.invalid>")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The real-equipment backend on Linux uses an INDI server; images are solved in the program
# (libastrometry0 and libsep0 come in through the shared libraries) with astrometry.net's index
# files, or by its solve-field program when chosen.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "astrometry-data-tycho2-07 | astrometry-data-tycho2, astrometry-data-tycho2-08 | astrometry-data-tycho2")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "indi-bin, astrometry.net")
# A Debian package installs into /usr whatever prefix the build was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

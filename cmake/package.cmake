# Packages made by `cpack` in the build folder, of the install component hnddc:
# the program, its manual page, the libraries, their headers, the CMake package
# and the pkg-config files, laid out as `cmake --install` lays them out.
#
#   Linux    DEB  hnddc_<version>_<architecture>.deb, everything under /usr
#   Windows  ZIP  the same tree in one folder
#
# The Python module is left out of them: it is built for one interpreter and
# needs NumPy beside it, which is a package of its own on Debian, not a part of
# the program's; install it from the build with `cmake --install`.

# A project that adds this tree as a subdirectory makes packages of its own.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_PACKAGE_NAME hnddc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# In lines of under 80 characters, as a Debian control file has it.
set(CPACK_PACKAGE_DESCRIPTION "hnddc decodes a numbered series of cone-beam CT projections in the
compressed HND format and writes each one beside its input as a raw image of
32-bit little-endian pixels. The package also holds the static libraries it is
built from (the HND stream, offset-indexed arrays, count-rate corrections) with
their headers, a CMake package and pkg-config files.")
set(HNDDC_PACKAGE_MAINTAINER "hnddc maintainers <hnddc@example.org>" CACHE STRING
    "Who the packages name as their maintainer, as \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${HNDDC_PACKAGE_MAINTAINER}")
# That component alone; the Python module's rules are outside it.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};hnddc;/")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  if(CMAKE_CROSSCOMPILING)
    # The build machine's dpkg knows neither the target's architecture nor its
    # libraries: the architecture is Debian's name for the target's processor,
    # and the runtimes are named without versions.
    set(debian_architectures x86_64 amd64 aarch64 arm64)
    list(FIND debian_architectures ${CMAKE_SYSTEM_PROCESSOR} at)
    if(at LESS 0)
      message(FATAL_ERROR "No Debian architecture is known for ${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    math(EXPR at "${at} + 1")
    list(GET debian_architectures ${at} CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
    # -png's encoder, where the build found one for the target.
    if(HNDDC_PNG)
      string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libspng0")
    endif()
  else()
    # The C and C++ runtimes the program links, found by dpkg-shlibdeps
    # (dpkg-dev), and libspng where the build has -png.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()

include(CPack)

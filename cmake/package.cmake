# Packages made by `cpack` in the build folder:
#
#   Linux    DEB  hnddc_<version>_<architecture>.deb: the program, its manual
#                 page, the libraries, their headers, the CMake package and the
#                 pkg-config files, under /usr as Debian lays them out (the
#                 install components debian and debian_documents, below)
#                 python3-hnddc_<version>_<architecture>.deb: the Python module
#                 for the interpreter the build found, with its metadata, in
#                 that interpreter's own folder (the components python and
#                 python_documents)
#   Windows  ZIP  the tree of `cmake --install` (the component hnddc) in one
#                 folder, with the licence and a short readme
#
# Each package carries the licence: the DEBs as Debian's copyright file, with
# a changelog, the ZIP as LICENSE.txt.

# A project that adds this tree as a subdirectory makes packages of its own.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_PACKAGE_NAME hnddc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(HNDDC_PACKAGE_MAINTAINER "hnddc maintainers <hnddc@example.org>" CACHE STRING
    "Who the packages name as their maintainer, as \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${HNDDC_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};hnddc;/")
  # Beside bin\, in the folder the ZIP unpacks to, with the line ends Windows'
  # own editors expect.
  configure_file(LICENSE ${PROJECT_BINARY_DIR}/zip/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(cmake/zip-readme.txt ${PROJECT_BINARY_DIR}/zip/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/zip/LICENSE.txt ${PROJECT_BINARY_DIR}/zip/README.txt
    DESTINATION . COMPONENT hnddc EXCLUDE_FROM_ALL)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE hnddc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Each package's description has its own first line: CPack would otherwise put
# this summary, the program's, above both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")

# One package a group of components. The package hnddc is the component
# debian, the tree as Debian lays it out, with its documents.
set(CPACK_COMPONENTS_ALL debian debian_documents)
set(CPACK_COMPONENT_DEBIAN_GROUP hnddc)
set(CPACK_COMPONENT_DEBIAN_DOCUMENTS_GROUP hnddc)
set(CPACK_DEBIAN_HNDDC_PACKAGE_NAME hnddc)
set(CPACK_DEBIAN_HNDDC_PACKAGE_SECTION science)
# In lines of under 80 characters, as a Debian control file has it.
set(CPACK_DEBIAN_HNDDC_DESCRIPTION "${PROJECT_DESCRIPTION}
hnddc decodes a numbered series of cone-beam CT projections in the
compressed HND format and writes each one beside its input as a raw image of
32-bit little-endian pixels. The package also holds the static libraries it is
built from (the HND stream, offset-indexed arrays, count-rate corrections) with
their headers, a CMake package and pkg-config files.")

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
  # The C and C++ runtimes the program and the module link, found by
  # dpkg-shlibdeps (dpkg-dev), and libspng where the build has -png.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# Compressed as Debian compresses, with no name or time stamp in it, so the
# same file gives the same bytes.
find_program(hnddc_gzip gzip REQUIRED)
function(hnddc_debian_gzip file output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${hnddc_gzip} -9nc ${file} > ${output}
    DEPENDS ${file}
    COMMENT "Compressing ${output}")
  get_filename_component(name ${output} NAME_WE)
  add_custom_target(hnddc_debian_${name} ALL DEPENDS ${output})
endfunction()

# The tree as Debian lays it out. Debian keeps the libraries of each
# architecture in a folder of their own, which GNUInstallDirs chooses only
# when the build's prefix is /usr; the package's prefix is /usr whatever the
# build's.
set(debian_libdir ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(debian_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(debian_documents ${PROJECT_BINARY_DIR}/debian)
hnddc_debian_gzip(${PROJECT_SOURCE_DIR}/doc/hnddc.1 ${debian_documents}/hnddc.1.gz)
hnddc_install_tree(debian ${debian_libdir} ${debian_documents}/hnddc.1.gz EXCLUDE_FROM_ALL)

# The documents Debian asks of every package, in /usr/share/doc/PACKAGE: the
# licence as a copyright file in Debian's machine-readable format, and the
# changelog.
file(STRINGS cmake/debian/changelog changelog_title LIMIT_COUNT 1)
if(NOT changelog_title MATCHES "^hnddc \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog has no entry for hnddc ${PROJECT_VERSION}: ${changelog_title}")
endif()
file(STRINGS LICENSE licence_lines)
list(FILTER licence_lines INCLUDE REGEX "^Copyright \\(c\\) ")
string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_holders "${licence_lines}")
file(READ LICENSE licence)
string(REGEX REPLACE "^.*\nCopyright [^\n]*\n\n" "" licence_terms "${licence}")
string(REGEX REPLACE "\n+$" "" licence_terms "${licence_terms}")
string(REGEX REPLACE "\n\n" "\n.\n" licence_terms "${licence_terms}")
string(REGEX REPLACE "\n" "\n " licence_terms "${licence_terms}")
file(WRITE ${debian_documents}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: hnddc

Files: *
Copyright: ${copyright_holders}
License: BSD-3-Clause
 ${licence_terms}
")
hnddc_debian_gzip(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${debian_documents}/changelog.gz)
install(FILES ${debian_documents}/copyright ${debian_documents}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/hnddc
  COMPONENT debian_documents EXCLUDE_FROM_ALL)

# The package python3-hnddc: the module for the interpreter the build found
# (python/CMakeLists.txt) and its documents. It needs that interpreter's
# version of Python and NumPy, not the program's package.
if(hnddc_python_version)
  list(APPEND CPACK_COMPONENTS_ALL python python_documents)
  set(CPACK_COMPONENT_PYTHON_GROUP python3-hnddc)
  set(CPACK_COMPONENT_PYTHON_DOCUMENTS_GROUP python3-hnddc)
  set(CPACK_DEBIAN_PYTHON3-HNDDC_PACKAGE_NAME python3-hnddc)
  set(CPACK_DEBIAN_PYTHON3-HNDDC_PACKAGE_SECTION python)
  string(REGEX REPLACE "\\..*" "" python_major ${hnddc_python_version})
  string(REGEX REPLACE ".*\\." "" python_minor ${hnddc_python_version})
  math(EXPR python_next_minor "${python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON3-HNDDC_PACKAGE_DEPENDS
      "python3 (>= ${hnddc_python_version}~), python3 (<< ${python_major}.${python_next_minor}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON3-HNDDC_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
  set(CPACK_DEBIAN_PYTHON3-HNDDC_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/prerm)
  set(CPACK_DEBIAN_PYTHON3-HNDDC_DESCRIPTION
"HND projection series as NumPy arrays: the hnddc module for Python 3
The module hnddc reads HND cone-beam CT projections (a header, then a lossless
predictive stream of one detector image) as NumPy arrays: one stream, one file,
a whole numbered series on several threads, or a lazy Dask array of it (with
python3-dask and python3-distributed); with the headers, part of the rows, the
dimensions found from the streams, and the program hnddc's own conversion of a
series to raw 32-bit files, without the program.")
  install(FILES ${debian_documents}/copyright ${debian_documents}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-hnddc
    COMPONENT python_documents EXCLUDE_FROM_ALL)
endif()

include(CPack)

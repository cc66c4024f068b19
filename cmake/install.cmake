# What `cmake --install` puts under the prefix:
#
#   bin/hnddc                             the program
#   lib/libhnddc_{arrays,hnd,corrections}.a
#   include/hnddc/{arrays,hnd,corrections}.h
#   lib/cmake/hnddc/                      find_package(hnddc): hnddc::arrays, hnddc::hnd,
#                                         hnddc::corrections and the program as hnddc::hnddc
#   lib/pkgconfig/hnddc-{arrays,hnd,corrections}.pc, and hnddc.pc for all three
#   share/man/man1/hnddc.1
#
# The series, file and command-line libraries are part of the program and
# are not installed. These rules are of the install component hnddc, which
# the Windows ZIP holds too (see package.cmake).
#
# The Debian package lays the same tree out as Debian does, which a plain
# install under /usr/local or /opt need not: package.cmake makes it a second
# component with hnddc_install_tree, excluded from a plain install.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

get_property(hnddc_libraries GLOBAL PROPERTY hnddc_public_libraries)
get_property(hnddc_headers GLOBAL PROPERTY hnddc_public_headers)

# The .pc files find the prefix from their own place, so they stay right when
# the prefix is chosen at install time (cmake --install --prefix) or moved.
# One .pc per library, named hnddc-<library>, requiring what its library links,
# each at this very version; hnddc.pc requires all three.
function(hnddc_pkgconfig tree libdir name description library requires)
  set(pc_name ${name})
  set(pc_description ${description})
  set(pc_libdir ${libdir})
  file(RELATIVE_PATH pc_to_prefix /prefix/${libdir}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
  list(TRANSFORM requires APPEND " = ${PROJECT_VERSION}")
  list(JOIN requires ", " pc_requires)
  set(pc_libs "")
  if(library)
    set(pc_libs "-L\${libdir} -lhnddc_${library}")
  endif()
  configure_file(cmake/hnddc.pc.in ${tree}/${name}.pc @ONLY)
endfunction()

# hnddc_install_tree(COMPONENT LIBDIR MAN_PAGE [EXCLUDE_FROM_ALL]): every rule
# of the tree above for COMPONENT, the libraries and their package files in
# LIBDIR, the manual page given as MAN_PAGE.
function(hnddc_install_tree component libdir man_page)
  set(exclude ${ARGN})
  set(tree ${PROJECT_BINARY_DIR}/install-${component})
  set(config_dir ${libdir}/cmake/hnddc)

  install(TARGETS hnddc ${hnddc_libraries}
    EXPORT hnddcTargets-${component}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component} ${exclude}
    ARCHIVE DESTINATION ${libdir} COMPONENT ${component} ${exclude}
    LIBRARY DESTINATION ${libdir} COMPONENT ${component} ${exclude})
  install(FILES ${hnddc_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hnddc
    COMPONENT ${component} ${exclude})

  install(EXPORT hnddcTargets-${component}
    FILE hnddcTargets.cmake
    NAMESPACE hnddc::
    DESTINATION ${config_dir}
    COMPONENT ${component} ${exclude})
  configure_package_config_file(cmake/hnddcConfig.cmake.in ${tree}/hnddcConfig.cmake
    INSTALL_DESTINATION ${config_dir})
  write_basic_package_version_file(${tree}/hnddcConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${tree}/hnddcConfig.cmake ${tree}/hnddcConfigVersion.cmake
    DESTINATION ${config_dir}
    COMPONENT ${component} ${exclude})

  hnddc_pkgconfig(${tree} ${libdir} hnddc-arrays "Offset-indexed arrays and the fatal error report"
    arrays "")
  hnddc_pkgconfig(${tree} ${libdir} hnddc-hnd "HND compressed image stream: decode and encode" hnd
    hnddc-arrays)
  hnddc_pkgconfig(${tree} ${libdir} hnddc-corrections
    "Count-rate corrections: time texts, dead time, decay" corrections "")
  hnddc_pkgconfig(${tree} ${libdir} hnddc
    "The hnddc libraries: arrays, HND stream, count-rate corrections" ""
    "hnddc-hnd;hnddc-arrays;hnddc-corrections")
  install(FILES ${tree}/hnddc-arrays.pc ${tree}/hnddc-hnd.pc ${tree}/hnddc-corrections.pc
                ${tree}/hnddc.pc
    DESTINATION ${libdir}/pkgconfig
    COMPONENT ${component} ${exclude})

  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component} ${exclude})
endfunction()

# The page names the version it describes; a release must bring it up to date.
file(STRINGS doc/hnddc.1 man_title REGEX "^\\.TH ")
if(NOT man_title MATCHES "\"hnddc ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "doc/hnddc.1 does not describe hnddc ${PROJECT_VERSION}: ${man_title}")
endif()

hnddc_install_tree(hnddc ${CMAKE_INSTALL_LIBDIR} doc/hnddc.1)
# Windows has no man to read it with: the page goes with the program as text too.
if(WIN32)
  include(cmake/manual_text.cmake)
endif()

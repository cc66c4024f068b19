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
# are not installed. Every rule here is of the install component hnddc, the
# one the packages hold (see package.cmake).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

get_property(hnddc_libraries GLOBAL PROPERTY hnddc_public_libraries)
get_property(hnddc_headers GLOBAL PROPERTY hnddc_public_headers)
set(hnddc_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/hnddc)
set(hnddc_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS hnddc ${hnddc_libraries}
  EXPORT hnddcTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT hnddc
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT hnddc
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT hnddc)

install(FILES ${hnddc_headers}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hnddc
  COMPONENT hnddc)

install(EXPORT hnddcTargets
  NAMESPACE hnddc::
  DESTINATION ${hnddc_config_dir}
  COMPONENT hnddc)
configure_package_config_file(cmake/hnddcConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/hnddcConfig.cmake
  INSTALL_DESTINATION ${hnddc_config_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/hnddcConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/hnddcConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/hnddcConfigVersion.cmake
  DESTINATION ${hnddc_config_dir}
  COMPONENT hnddc)

# The .pc files find the prefix from their own place, so they stay right when
# the prefix is chosen at install time (cmake --install --prefix) or moved.
file(RELATIVE_PATH pc_to_prefix /prefix/${hnddc_pkgconfig_dir} /prefix)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
# One .pc per library, named hnddc-<library>, requiring what its library links,
# each at this very version; hnddc.pc requires all three.
function(hnddc_pkgconfig name description library requires)
  set(pc_name ${name})
  set(pc_description ${description})
  list(TRANSFORM requires APPEND " = ${PROJECT_VERSION}")
  list(JOIN requires ", " pc_requires)
  set(pc_libs "")
  if(library)
    set(pc_libs "-L\${libdir} -lhnddc_${library}")
  endif()
  configure_file(cmake/hnddc.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${hnddc_pkgconfig_dir}
    COMPONENT hnddc)
endfunction()
hnddc_pkgconfig(hnddc-arrays "Offset-indexed arrays and the fatal error report" arrays "")
hnddc_pkgconfig(hnddc-hnd "HND compressed image stream: decode and encode" hnd hnddc-arrays)
hnddc_pkgconfig(hnddc-corrections "Count-rate corrections: time texts, dead time, decay" corrections "")
hnddc_pkgconfig(hnddc "The hnddc libraries: arrays, HND stream, count-rate corrections" ""
  "hnddc-hnd;hnddc-arrays;hnddc-corrections")

# The page names the version it describes; a release must bring it up to date.
file(STRINGS doc/hnddc.1 man_title REGEX "^\\.TH ")
if(NOT man_title MATCHES "\"hnddc ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "doc/hnddc.1 does not describe hnddc ${PROJECT_VERSION}: ${man_title}")
endif()
install(FILES doc/hnddc.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT hnddc)
# Windows has no man to read it with: the page goes with the program as text too.
if(WIN32)
  include(cmake/manual_text.cmake)
endif()

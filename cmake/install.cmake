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
# The driver library is part of the program and is not installed. Every rule
# here is of the install component hnddc, the one the packages hold (see
# package.cmake).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(hnddc_libraries arrays hnd corrections)
set(hnddc_headers arrays/arrays.h tool/hnd.h corrections/corrections.h)
set(hnddc_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/hnddc)
set(hnddc_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The public headers as they are installed, in include/hnddc/ of the build
# tree, so that a project that adds this one as a subdirectory includes them
# by the same names, <hnddc/hnd.h>; copied again whenever one changes. The
# sources here keep including them by their plain names.
set(hnddc_build_include_dir ${PROJECT_BINARY_DIR}/include)
foreach(header IN LISTS hnddc_headers)
  get_filename_component(header_name ${header} NAME)
  configure_file(${header} ${hnddc_build_include_dir}/hnddc/${header_name} COPYONLY)
endforeach()

foreach(lib IN LISTS hnddc_libraries)
  # Installed under names of their own, so that a plain libarrays.a or
  # libhnd.a in a shared lib/ cannot be confused with ours.
  set_target_properties(${lib} PROPERTIES
    OUTPUT_NAME hnddc_${lib}
    EXPORT_NAME ${lib}
    POSITION_INDEPENDENT_CODE ON)  # so that a consumer may link them into a shared library
  target_include_directories(${lib} PUBLIC $<BUILD_INTERFACE:${hnddc_build_include_dir}>)
  # The headers are C++20, so whoever includes them builds as C++20 at least.
  target_compile_features(${lib} PUBLIC cxx_std_20)
  # The same names for a project that adds this one as a subdirectory.
  add_library(hnddc::${lib} ALIAS ${lib})
endforeach()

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

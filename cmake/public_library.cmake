# hnddc_public_library(TARGET HEADER): makes TARGET one of the installed
# libraries, as its own folder declares it. It is built as libhnddc_TARGET, so
# that a plain libarrays.a or libhnd.a in a shared lib/ cannot be confused
# with ours, exported as hnddc::TARGET, and its public HEADER is copied into
# include/hnddc/ of the build tree (again whenever it changes), so that a
# project that adds this one as a subdirectory includes it by its installed
# name, <hnddc/hnd.h>. The sources here keep including it by its plain name.
set(hnddc_build_include_dir ${PROJECT_BINARY_DIR}/include)
set_property(GLOBAL PROPERTY hnddc_public_libraries "")
set_property(GLOBAL PROPERTY hnddc_public_headers "")

function(hnddc_public_library target header)
  configure_file(${header} ${hnddc_build_include_dir}/hnddc/${header} COPYONLY)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME hnddc_${target}
    EXPORT_NAME ${target}
    POSITION_INDEPENDENT_CODE ON)  # so that a consumer may link it into a shared library
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}> $<BUILD_INTERFACE:${hnddc_build_include_dir}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The headers are C++20, so whoever includes them builds as C++20 at least.
  target_compile_features(${target} PUBLIC cxx_std_20)
  # The same name for a project that adds this one as a subdirectory.
  add_library(hnddc::${target} ALIAS ${target})
  set_property(GLOBAL APPEND PROPERTY hnddc_public_libraries ${target})
  set_property(GLOBAL APPEND PROPERTY hnddc_public_headers ${CMAKE_CURRENT_SOURCE_DIR}/${header})
endfunction()

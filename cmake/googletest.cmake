# GoogleTest for the test suite, as the targets GTest::gtest and
# GTest::gtest_main.
#
# A native build takes the installed one. A cross build cannot: the installed
# libraries are the build machine's, so GoogleTest is built here for the target
# from its sources, which Debian ships in the package googletest
# (HNDDC_GOOGLETEST_SOURCE says where). The sources are built with their own
# warning settings, not ours, and never as errors: they are not this project's
# code to fix.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
  return()
endif()

set(HNDDC_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built for the target in a cross build")
if(NOT EXISTS ${HNDDC_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "A cross build needs GoogleTest's sources in HNDDC_GOOGLETEST_SOURCE "
                      "(${HNDDC_GOOGLETEST_SOURCE}); on Debian: apt-get install googletest")
endif()

function(hnddc_googletest_from_source)
  set(BUILD_GMOCK OFF)
  set(INSTALL_GTEST OFF)
  set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(${HNDDC_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endfunction()

get_directory_property(hnddc_compile_options COMPILE_OPTIONS)
hnddc_googletest_from_source()
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${hnddc_compile_options}")

# The manual page as plain text, for the Windows package: Windows has no man
# to read doc/hnddc.1 with. Rendered at build time by groff (groff-base on
# Debian) into hnddc.txt in the build folder, with Windows' CR LF line ends as
# the package's other texts have, installed as share/doc/hnddc/hnddc.txt with
# the program.
#
# Run as a script (cmake -D groff=... -D page=... -D text=... -P), it does the
# rendering itself: groff writes to standard output only.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${groff} -man -Tascii -P-cbou ${page} OUTPUT_VARIABLE rendered
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "groff could not render ${page}")
  endif()
  string(REPLACE "\n" "\r\n" rendered "${rendered}")
  file(WRITE ${text} "${rendered}")
  return()
endif()

find_program(hnddc_groff groff)
if(NOT hnddc_groff)
  message(WARNING "groff not found: the package will not hold the manual as text")
  return()
endif()
set(hnddc_manual_text ${PROJECT_BINARY_DIR}/hnddc.txt)
add_custom_command(OUTPUT ${hnddc_manual_text}
  COMMAND ${CMAKE_COMMAND} -D groff=${hnddc_groff} -D page=${PROJECT_SOURCE_DIR}/doc/hnddc.1
          -D text=${hnddc_manual_text} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/hnddc.1 ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Rendering the manual page as text"
  VERBATIM)
add_custom_target(hnddc_manual_text ALL DEPENDS ${hnddc_manual_text})
install(FILES ${hnddc_manual_text} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT hnddc)

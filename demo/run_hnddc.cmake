# Runs hnddc over a series: cmake -D hnddc=<program> -D prefix=<prefix> -D views=<n>
# [-D picture=<file.png>] -P run_hnddc.cmake; with a picture, -png writes it.
#
# hnddc ends every run with status 1, a complete conversion included, so the
# status alone cannot tell success; the summary's count of converted files can.
set(picture_option "")
if(picture)
  set(picture_option -png ${picture})
endif()
execute_process(COMMAND ${hnddc} ${prefix} -s ${views} ${picture_option}
                RESULT_VARIABLE status OUTPUT_VARIABLE summary ECHO_OUTPUT_VARIABLE)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "hnddc ended with status ${status}")
endif()
if(NOT summary MATCHES "\tTotal file ${views}\n")
  message(FATAL_ERROR "hnddc did not convert all ${views} files")
endif()

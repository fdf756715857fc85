# Makes the de_DE.UTF-8 locale in OUT with LOCALEDEF, once. Run by ctest as
# the set-up of the comma-locale test runs.
if(EXISTS ${OUT}/de_DE.UTF-8/LC_NUMERIC)
  return()
endif()
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${LOCALEDEF} -i de_DE -f UTF-8 ${OUT}/de_DE.UTF-8
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# localedef answers 1 for warnings about the source; the files are what count.
if(NOT EXISTS ${OUT}/de_DE.UTF-8/LC_NUMERIC)
  message(FATAL_ERROR "localedef could not make de_DE.UTF-8 (${rc}): ${out}${err}")
endif()

# Writes one completion script: runs PROGRAM with "completion SHELL" and
# saves its standard output to OUTPUT. Fails the build when the program does.
execute_process(
  COMMAND "${PROGRAM}" completion "${SHELL}"
  OUTPUT_FILE "${OUTPUT}.tmp"
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "${PROGRAM} completion ${SHELL} failed (${status}): ${errors}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

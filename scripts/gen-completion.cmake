# Writes one shell's completion script as the built executable prints it.
# Inputs: -DEXE=... -DSHELL_NAME=bash|zsh|fish -DOUT=...
execute_process(COMMAND ${EXE} completion ${SHELL_NAME} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${EXE} completion ${SHELL_NAME} failed: ${rc}")
endif()

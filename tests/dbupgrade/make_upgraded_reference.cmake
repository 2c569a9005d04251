# The reference of the interrupted-upgrade tests: the version-0 database brought to the newest
# version by dilerix-upgrade in one run that nobody interrupted.
# cmake -DSOURCE=version0.gdb -DTARGET=reference.gdb -DTOOL=dilerix-upgrade -DHOME_DIR=folder -P this
file(REMOVE "${TARGET}")
file(COPY_FILE "${SOURCE}" "${TARGET}")
file(MAKE_DIRECTORY "${HOME_DIR}")
set(ENV{HOME} "${HOME_DIR}")  # the run's backup stays out of the user's own data folder
unset(ENV{ISC_USER})
execute_process(COMMAND "${TOOL}" "${TARGET}" --accept-proposed-currencies
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dilerix-upgrade failed (${rc}):\n${out}")
endif()

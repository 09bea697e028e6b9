# Runs "npm ci" in the front-end folder when its package-lock.json changed since the last
# install, and only then. The stamp is the same as the set-up script's
# (node_modules/.lock-stamp holding the lock file's SHA-256), so either may install.
# A file lock keeps builds from several build directories from installing at once.
# Inputs: DIR (the front-end folder), NPM (the npm program), STAMP (touched when done).
file(LOCK ${DIR}/.npm-install.lock GUARD PROCESS TIMEOUT 900)
file(SHA256 ${DIR}/package-lock.json sum)
set(lock_stamp ${DIR}/node_modules/.lock-stamp)
set(installed "")
if(EXISTS ${lock_stamp})
  file(STRINGS ${lock_stamp} installed LIMIT_COUNT 1)
endif()
if(NOT installed STREQUAL sum)
  message(STATUS "npm ci in ${DIR}")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${DIR}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${DIR}: ${result}")
  endif()
  file(WRITE ${lock_stamp} "${sum}\n")
endif()
file(TOUCH ${STAMP})

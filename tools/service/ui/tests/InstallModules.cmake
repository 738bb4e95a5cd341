# npm ci of the browser tests' packages into TARGET_DIR, once: the pinned
# versions of package-lock.json, no install scripts, no browser download
# (the tests use Debian's Chromium).
file(SHA256 ${SOURCE_DIR}/package-lock.json wanted)
set(installed "")
if(EXISTS ${TARGET_DIR}/package-lock.json)
  file(SHA256 ${TARGET_DIR}/package-lock.json installed)
endif()
if(installed STREQUAL wanted AND EXISTS ${TARGET_DIR}/node_modules/playwright-core/package.json
   AND EXISTS ${TARGET_DIR}/node_modules/axe-core/axe.min.js)
  return()
endif()
file(MAKE_DIRECTORY ${TARGET_DIR})
file(COPY ${SOURCE_DIR}/package.json ${SOURCE_DIR}/package-lock.json DESTINATION ${TARGET_DIR})
set(ENV{PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD} 1)
execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund
                WORKING_DIRECTORY ${TARGET_DIR} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "npm ci of the browser tests' packages failed in ${TARGET_DIR}")
endif()

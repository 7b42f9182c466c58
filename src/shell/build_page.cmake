cmake_minimum_required(VERSION 3.25)
# Build step (cmake -P): builds the installer page with the page's own build (npm run build) into
# OUT_DIR and writes OUTPUT, a .cpp that holds every file of it (see cmake/EmbedFiles.cmake).
# Arguments: FRONTEND_DIR, NODE_BIN_DIR (the Node.js to build with, first on PATH), OUT_DIR, OUTPUT,
# EMBED_SCRIPT.
if(NOT EXISTS "${FRONTEND_DIR}/node_modules")
  message(FATAL_ERROR "The installer page cannot be built: ${FRONTEND_DIR}/node_modules is missing. "
                      "Run scripts/setup.sh (it installs the page's npm packages) and build again.")
endif()
if(NOT EXISTS "${NODE_BIN_DIR}/node")
  message(FATAL_ERROR "The installer page cannot be built: there is no node in '${NODE_BIN_DIR}'. "
                      "Run scripts/setup.sh and configure again.")
endif()
# npm and the tools it starts find node on PATH, so the chosen one goes first.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "PATH=${NODE_BIN_DIR}:$ENV{PATH}"
          npm run --silent build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${FRONTEND_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The installer page build (npm run build in ${FRONTEND_DIR}) failed: ${result}")
endif()

file(GLOB_RECURSE page_files RELATIVE "${OUT_DIR}" "${OUT_DIR}/*")
if(NOT "index.html" IN_LIST page_files)
  message(FATAL_ERROR "The installer page build left no index.html in ${OUT_DIR}")
endif()
list(JOIN page_files "|" FILES)
set(BASE_DIR "${OUT_DIR}")
set(HEADER "shell/page_files.h")
set(TYPE "kelvra::shell::PageFile")
set(FUNCTION "kelvra::shell::EmbeddedPageFiles")
include("${EMBED_SCRIPT}")

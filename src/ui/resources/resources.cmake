# The Windows program's resources, compiled by windres: the application manifest, the version
# information and the icon, drawn at build time by make_icon.py. An object library, so that whatever
# links it carries them.
enable_language(RC)
find_package(Python3 COMPONENTS Interpreter REQUIRED)

# The product version: the numeric core of the build's version when one is set, else the default.
set(KELVRA_PRODUCT_VERSION "26.48.3023" CACHE STRING "Product version of the Windows program's version information")
set(KELVRA_RC_PRODUCT_VERSION ${KELVRA_PRODUCT_VERSION})
if(KELVRA_BUILD_INFO MATCHES ",([0-9]+)\\.([0-9]+)\\.([0-9]+)")
  set(KELVRA_RC_PRODUCT_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
endif()
if(NOT KELVRA_RC_PRODUCT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "KELVRA_PRODUCT_VERSION \"${KELVRA_RC_PRODUCT_VERSION}\" must be three numbers joined by dots")
endif()
string(REPLACE "." "," KELVRA_RC_PRODUCT_VERSION_COMMAS ${KELVRA_RC_PRODUCT_VERSION})

set(_res ${CMAKE_CURRENT_LIST_DIR})
set(KELVRA_RC_MANIFEST ${_res}/kelvra-installer.manifest)
set(KELVRA_RC_ICON ${CMAKE_CURRENT_BINARY_DIR}/kelvra-installer.ico)
add_custom_command(
  OUTPUT ${KELVRA_RC_ICON}
  COMMAND ${Python3_EXECUTABLE} ${_res}/make_icon.py ${KELVRA_RC_ICON}
  DEPENDS ${_res}/make_icon.py
  COMMENT "Drawing the program's icon"
  VERBATIM)
configure_file(${_res}/kelvra-installer.rc.in ${CMAKE_CURRENT_BINARY_DIR}/kelvra-installer.rc @ONLY)
add_library(kelvra_program_resources OBJECT ${CMAKE_CURRENT_BINARY_DIR}/kelvra-installer.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/kelvra-installer.rc PROPERTIES
  OBJECT_DEPENDS "${KELVRA_RC_ICON};${KELVRA_RC_MANIFEST}")
# For tests that read the values back.
set_target_properties(kelvra_program_resources PROPERTIES KELVRA_PRODUCT_VERSION ${KELVRA_RC_PRODUCT_VERSION})

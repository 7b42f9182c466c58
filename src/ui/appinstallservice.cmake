# The install service (kelvra_ui) and its place in the installer program. Included from this folder's
# CMakeLists.txt before the program target exists, so the program's links are added when the folder
# has been processed.
include(${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake)

# The default app icon is the page's own appicon.png, compiled in from the page's sources.
kelvra_embed_files(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/embedded_default_icon.cpp
  HEADER ui/appinstallservice.h
  TYPE kelvra::shell::PageFile
  FUNCTION kelvra::ui::DefaultIconFiles
  BASE_DIR ${PROJECT_SOURCE_DIR}/frontend/public
  FILES appicon.png)

add_library(kelvra_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/appinstallservice.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/embedded_default_icon.cpp)
target_link_libraries(kelvra_ui PUBLIC
  kelvra_base kelvra_config kelvra_channels kelvra_windows_utils kelvra_i18n kelvra_tracking kelvra_shell_core)

cmake_language(DEFER CALL target_link_libraries kelvra-installer PRIVATE kelvra_ui kelvra_shell_desktop)

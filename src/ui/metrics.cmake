# The telemetry wiring of the installer program: the collector's construction and state folder and
# the tracker's configuration.
add_library(kelvra_ui_metrics STATIC ${CMAKE_CURRENT_LIST_DIR}/metrics.cpp)
target_link_libraries(kelvra_ui_metrics PUBLIC kelvra_base kelvra_platform kelvra_config kelvra_channels
                      kelvra_windows_utils kelvra_tracking kelvra_metrics)

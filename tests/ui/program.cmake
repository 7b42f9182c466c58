# The installer program run for real on a virtual display, with its telemetry reaching a loopback
# event service through the standard proxy variables.
kelvra_add_test(test_program SERIAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_telemetry_test.cpp
                LIBS kelvra_config kelvra_base kelvra_test_support)
add_dependencies(test_program kelvra-installer)
target_compile_definitions(test_program PRIVATE KELVRA_INSTALLER="$<TARGET_FILE:kelvra-installer>")

# The validity and upgrade rules for manifest entries, kept apart from the service so that they build
# and test on their own.
add_library(kelvra_entry_rules STATIC ${CMAKE_CURRENT_LIST_DIR}/entry_rules.cpp)
target_link_libraries(kelvra_entry_rules PUBLIC kelvra_base kelvra_channels)

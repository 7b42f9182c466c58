kelvra_add_test(test_entry_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry_rules_test.cpp LIBS kelvra_entry_rules)

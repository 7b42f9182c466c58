kelvra_add_test(test_ui_appinstallservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/appinstallservice_test.cpp
                LIBS kelvra_ui kelvra_test_support)
target_compile_definitions(test_ui_appinstallservice PRIVATE KELVRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The framework's tests need one QApplication for the whole run, so they bring their own main.
add_executable(framework_shutdown_helper framework_shutdown_helper.cpp)
target_link_libraries(framework_shutdown_helper PRIVATE framework)
target_include_directories(framework_shutdown_helper PRIVATE ${PROJECT_SOURCE_DIR})

add_executable(framework_tests
  framework_main.cpp
  framework_sysutils_test.cpp
  framework_forms_test.cpp
  framework_thread_test.cpp
  framework_shutdown_test.cpp
  framework_untrusted_settings_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/shared/framework_form_cases.cpp)
target_link_libraries(framework_tests PRIVATE framework framework_qt_tests test_support GTest::gtest)
target_compile_definitions(framework_tests PRIVATE
  FRAMEWORK_SHUTDOWN_HELPER="$<TARGET_FILE:framework_shutdown_helper>")
add_dependencies(framework_tests framework_shutdown_helper)
gtest_discover_tests(framework_tests DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS unit ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The headless framework, in a program that links no GUI library.
add_executable(framework_headless_tests framework_headless_test.cpp)
target_link_libraries(framework_headless_tests PRIVATE framework GTest::gtest test_build)
target_include_directories(framework_headless_tests PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(framework_headless_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)

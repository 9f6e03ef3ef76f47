# The application shell and the probe workers. Both run on Qt's offscreen platform; neither
# needs the network beyond loopback.
trelvano_unit_test(app_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app_test_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_form_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_command_line_test.cpp
  LIBS varkesh_app framework_qt_tests)
target_compile_definitions(app_tests PRIVATE
  TRELVANO_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden"
  VARKESH_PATH="$<TARGET_FILE:Varkesh>")
add_dependencies(app_tests Varkesh)

trelvano_unit_test(probe_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app_test_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/probe_thread_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/probe_utils_test.cpp
  LIBS probe framework_qt_tests)

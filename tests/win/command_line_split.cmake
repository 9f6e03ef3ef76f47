# The command-line splitter of the Windows build, tested by the Linux build as well (it has no
# system headers). Included by tests/unit/CMakeLists.txt on Linux and by tests/win/ on Windows.
add_executable(command_line_split_tests
  ${CMAKE_CURRENT_LIST_DIR}/command_line_split_test.cpp
  ${PROJECT_SOURCE_DIR}/framework/windows/command_line_split.cpp)
target_include_directories(command_line_split_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(command_line_split_tests PRIVATE GTest::gtest GTest::gtest_main)
# Named by the cases' name generator; the printed parameter stays out of ctest's names.
gtest_discover_tests(command_line_split_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     NO_PRETTY_VALUES PROPERTIES LABELS unit)

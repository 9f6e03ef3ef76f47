# The process's capabilities at start-up. Needs root to take a test user's id with chosen rights.
trelvano_unit_test(privilege_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/privilege_capabilities_test.cpp
  LIBS pingsend socket_layer)

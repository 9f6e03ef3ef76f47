trelvano_unit_test(pingsend_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pingsend_packet_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pingsend_identifier_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/shared/pingsend_service_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pingsend_netns_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pingsend_exchange_test.cpp
  LIBS pingsend)

# The echo service over ping sockets. The echo tests enter a private network namespace of their
# own (root needed; they skip otherwise) and talk only to the kernel on `lo`.
trelvano_unit_test(icmpservice_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/icmpservice_status_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/icmpservice_echo_test.cpp
  LIBS icmpservice Threads::Threads)

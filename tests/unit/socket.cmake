# The socket layer. The tests that touch the network enter a private network namespace of their
# own (root needed; they skip otherwise) and talk only to the kernel on `lo`.
trelvano_unit_test(socket_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/socket_addresses_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/socket_tick_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/socket_echo_exchange_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/socket_icmp_block_socket_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/socket_raw_echo_request_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/socket_identifier_pool_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/socket_system_random_test.cpp
  LIBS socket_layer)

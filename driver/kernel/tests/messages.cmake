# In-process tests of the message queues, the decoder and the routing: the
# sources are linked with a stand-in board (MsgFakeBoard) instead of the
# register resource manager.
# The driver's sources are compiled as the driver's own are (optimised in the
# optimised build), apart from the tests.
add_library(stavro_message_units OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/../messages/MsgQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../messages/DecodeInterruptMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../messages/HostMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../messages/RouteEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../core/StavroLog.cpp)
target_link_libraries(stavro_message_units PRIVATE plat_kernel plat_win)
qel_test(stavro_message_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MsgQueueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DecodeMessagesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RouteEventTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MsgFakeBoard.cpp
    $<TARGET_OBJECTS:stavro_message_units>
  LIBS plat_kernel plat_testing plat_win)

# The run loop and the distributed notification centre (D-Bus signals on the
# session bus).
target_sources(vexbase PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BusTimeout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NotificationCenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NotificationCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RunLoop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ThreadCentre.cpp)

vx_add_test(runloop_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/RunLoopTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/BusTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/BusTimeoutTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RunLoopTest.cpp
  LIBS vexbase)
if(TARGET runloop_tests)
  # runloop/ and runtime/ headers are private to the platform.
  target_include_directories(runloop_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(runloop_tests PRIVATE PkgConfig::SYSTEMD)
  # The bus tests post with the engine stand-in's tool.
  add_dependencies(runloop_tests corvane-post)
endif()

# The object runtime: objects, classes, pools, exceptions, the clock and
# dates, collections, and the test fault switch.
target_sources(vexbase PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/Clock.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/DrivenClock.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/ExitReport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/Faults.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/StandardOutput.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/VxAssertionHandler.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/VxAutoreleasePool.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/VxCollections.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/VxDate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/VxException.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/VxObject.cpp)

vx_add_test(runtime_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/runtime/tests/ClassRegistryTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/runtime/tests/ClockTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/runtime/tests/CollectionsTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/runtime/tests/ExceptionTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/runtime/tests/OwnershipTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/runtime/tests/StandardOutputTest.cpp
  LIBS vexbase)
if(TARGET runtime_tests)
  # runtime/Clock.h is private to the platform.
  target_include_directories(runtime_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  # Exported symbols, so that exceptions' call stacks can name the test's frames.
  set_target_properties(runtime_tests PROPERTIES ENABLE_EXPORTS ON)
  # A module with a class of its own, loaded by the class registry test.
  add_library(runtime_test_plugin MODULE ${CMAKE_CURRENT_SOURCE_DIR}/runtime/tests/PluginClass.cpp)
  target_link_libraries(runtime_test_plugin PRIVATE vexbase)
  set_target_properties(runtime_test_plugin PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(runtime_tests runtime_test_plugin)
  # A program linked with libvexbase whose output order shows stdout's buffering.
  add_executable(runtime_stdout_probe ${CMAKE_CURRENT_SOURCE_DIR}/runtime/tests/StdoutProbe.cpp)
  target_link_libraries(runtime_stdout_probe PRIVATE vexbase)
  set_target_properties(runtime_stdout_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(runtime_tests runtime_stdout_probe)
  target_compile_definitions(runtime_tests PRIVATE
    RUNTIME_TEST_PLUGIN="$<TARGET_FILE:runtime_test_plugin>"
    RUNTIME_STDOUT_PROBE="$<TARGET_FILE:runtime_stdout_probe>")
endif()

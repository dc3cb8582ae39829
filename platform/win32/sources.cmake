# The Windows calls, written for Linux.
target_sources(vexbase PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Heap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Library.cpp)

vx_add_test(win32_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/CommandLineTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/LibraryTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/HeapAndErrorTest.cpp
  LIBS vexbase)
if(VX_TESTS)
  target_include_directories(win32_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  add_executable(win32_command_line_echo ${CMAKE_CURRENT_LIST_DIR}/tests/CommandLineEcho.cpp)
  target_link_libraries(win32_command_line_echo PRIVATE vexbase)
  set_target_properties(win32_command_line_echo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(win32_tests win32_command_line_echo)
  # The Corvane library is made in a later folder; depend on it once all are read.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vx_win32_tests_need_corvane)
  function(vx_win32_tests_need_corvane)
    if(TARGET Corvane)
      add_dependencies(win32_tests Corvane)
    endif()
  endfunction()
endif()

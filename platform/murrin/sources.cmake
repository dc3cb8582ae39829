# Murrin, the system log client.
target_sources(vexbase PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Murrin.cpp)
if(VX_TESTS AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/MurrinTests.cpp)
  vx_add_test(murrin_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/MurrinTests.cpp)
  target_include_directories(murrin_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()

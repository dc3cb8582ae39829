# Preferences, bundles and the program name.
target_sources(vexbase PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Preferences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Bundle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Progname.cpp)
if(VX_TESTS AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/PrefsTests.cpp)
  vx_add_test(prefs_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PrefsTests.cpp)
  target_include_directories(prefs_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()

# Text: strings (VxString and the core library's string functions), the one
# formatting engine, the console log.
target_sources(vexbase PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KvString.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VxLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VxString.cpp)

vx_add_test(text_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/FormatTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/KvStringTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/TestObjects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/VxLogTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/VxStringTest.cpp
  LIBS vexbase)

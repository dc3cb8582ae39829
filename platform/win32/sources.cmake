# The Windows calls, written for Linux.
target_sources(vexbase PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Library.cpp)

# The object runtime: objects, classes, pools, exceptions, the clock and
# dates, collections, and the test fault switch.
target_sources(vexbase PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/Clock.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/DrivenClock.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/Faults.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/StandardOutput.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/VxAssertionHandler.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/VxAutoreleasePool.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/VxCollections.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/VxDate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/VxException.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/VxObject.cpp)

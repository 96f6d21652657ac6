kivo_app_test(app_platform_scheduling_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scheduler_test.cpp
  LIBS kivo_platform)

# Which blocked app a process is: the rules over fakes (entries, files, packages, processes), and
# the kinds of real program files.
kivo_app_test(app_platform_process_apps_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_apps_test.cpp
  LIBS kivo_platform)

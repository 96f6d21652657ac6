# The system's package database (dpkg's), over a tree of the test's own and over the machine's.
kivo_app_test(app_platform_packages_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_database_test.cpp
  LIBS kivo_platform)

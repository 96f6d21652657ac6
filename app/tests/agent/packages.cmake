# The app blocker against real Debian packages, installed with dpkg in the test program's own package
# system (as root; see private_package_system.h), with the program that every package's app runs
# and a library that an unrelated process loads.
add_executable(kivo_package_program ${CMAKE_CURRENT_LIST_DIR}/package_program.cpp)
add_library(kivo_package_library SHARED ${CMAKE_CURRENT_LIST_DIR}/package_library.cpp)
kivo_app_test(app_agent_packages_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_blocker_packages_test.cpp
  LIBS kivo_agent)
target_compile_definitions(app_agent_packages_tests PRIVATE
  KIVO_PACKAGE_PROGRAM="$<TARGET_FILE:kivo_package_program>"
  KIVO_PACKAGE_LIBRARY="$<TARGET_FILE:kivo_package_library>")
add_dependencies(app_agent_packages_tests kivo_package_program kivo_package_library)

# The enforcers: app blocker, hosts helper client with its requests and registration, login item.
# Fakes for the logic; the real /proc, real sockets and real programs where the behaviour lives there.
kivo_app_test(app_agent_enforcers_tests WIDGETS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app_blocker_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_blocker_real_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_blocker_entries_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_blocker_as_user_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hosts_helper_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/helper_request_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/register_with_retry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/login_item_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_info_test.cpp
  LIBS kivo_agent)

# Runs a program from a memfd copy of it, for the blocker's table of real starts; a launcher that
# stays root for a while, then drops to a user and execs a program; and the blocker in a program of
# its own, built from the blocker's sources, that a test running as root runs as an ordinary user
# (copied where that user can reach it).
add_executable(kivo_memfd_launcher ${CMAKE_CURRENT_LIST_DIR}/memfd_launcher.cpp)
add_executable(kivo_drop_launcher ${CMAKE_CURRENT_LIST_DIR}/drop_launcher.cpp)
add_executable(kivo_blocker_probe
  ${CMAKE_CURRENT_LIST_DIR}/blocker_probe.cpp
  ${PROJECT_SOURCE_DIR}/app/agent/app_blocker.cpp
  ${PROJECT_SOURCE_DIR}/app/agent/app_blocker.h)
target_link_libraries(kivo_blocker_probe PRIVATE kivo_platform)
set_target_properties(kivo_blocker_probe PROPERTIES AUTOMOC ON)
target_compile_definitions(app_agent_enforcers_tests PRIVATE
  KIVO_MEMFD_LAUNCHER="$<TARGET_FILE:kivo_memfd_launcher>"
  KIVO_DROP_LAUNCHER="$<TARGET_FILE:kivo_drop_launcher>"
  KIVO_BLOCKER_PROBE="$<TARGET_FILE:kivo_blocker_probe>")
add_dependencies(app_agent_enforcers_tests kivo_memfd_launcher kivo_drop_launcher kivo_blocker_probe)

# The client against the real daemon (as root): a probe with the app's identity, built from the
# client's own sources, and the daemon, both copied into a root-owned tree by the test.
add_executable(kivo_enforcers_helper_probe
  ${CMAKE_CURRENT_LIST_DIR}/hosts_helper_probe.cpp
  ${PROJECT_SOURCE_DIR}/app/agent/hosts_helper.cpp
  ${PROJECT_SOURCE_DIR}/app/agent/helper_request.cpp
  ${PROJECT_SOURCE_DIR}/app/agent/hosts_helper.h
  ${PROJECT_SOURCE_DIR}/app/agent/helper_request.h)
target_link_libraries(kivo_enforcers_helper_probe PRIVATE kivo_platform kivo_test_support)
set_target_properties(kivo_enforcers_helper_probe PROPERTIES AUTOMOC ON)

kivo_app_test(app_agent_helper_daemon_tests
  LABELS helper
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hosts_helper_daemon_test.cpp
  LIBS kivo_shared)
target_compile_definitions(app_agent_helper_daemon_tests PRIVATE
  KIVO_HELPER_PATH="$<TARGET_FILE:KivoHelper>"
  KIVO_PROBE_PATH="$<TARGET_FILE:kivo_enforcers_helper_probe>"
  KIVO_PRIVATE_ETC_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/in_private_etc.sh")
add_dependencies(app_agent_helper_daemon_tests KivoHelper kivo_enforcers_helper_probe)

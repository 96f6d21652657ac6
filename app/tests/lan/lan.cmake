# Tests of the LAN sync service.

# The service's rules over a fake network and a scripted core, on a manual clock; the Avahi state
# table; the outcome texts; which host a peer's address is.
kivo_app_test(app_lan_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/lan_sync_state_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lan_sync_scheduling_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lan_texts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avahi_state_map_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/peer_hosts_test.cpp
  LIBS kivo_lan PkgConfig::AVAHI_CLIENT)

# The session runner over loopback TCP with scripted sessions and shortened limits (no Avahi).
kivo_app_test(app_lan_loopback_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_runner_test.cpp
  LIBS kivo_lan)

# On a real network: each test re-runs itself under scripts/with-avahi.sh (a loopback-only network
# namespace with a private system bus and avahi-daemon) with real cores on both sides.
kivo_app_test(app_lan_avahi_tests
  LABELS avahi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lan_avahi_test.cpp
  LIBS kivo_lan)
target_include_directories(app_lan_avahi_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/tests/binding)
target_compile_definitions(app_lan_avahi_tests PRIVATE KIVO_WITH_AVAHI="${PROJECT_SOURCE_DIR}/scripts/with-avahi.sh")

# A hostile host on the same network (loopback under scripts/with-avahi.sh): slow connections that
# would take every slot while the phone syncs, connections that never bring a first frame, and the
# process out of descriptors.
kivo_app_test(app_lan_hostile_tests
  LABELS avahi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lan_hostile_host_test.cpp
  LIBS kivo_lan)
target_include_directories(app_lan_hostile_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/tests/binding)
target_compile_definitions(app_lan_hostile_tests PRIVATE KIVO_WITH_AVAHI="${PROJECT_SOURCE_DIR}/scripts/with-avahi.sh")

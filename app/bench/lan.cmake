# The LAN sync service on loopback with a private avahi-daemon (each program re-runs itself under
# scripts/with-avahi.sh). lan_sync_bench: discovery-to-synced time and the CPU time of one session.
# lan_hostile_bench: the phone's syncs during slow-connection floods from one and from eight hostile
# hosts, the desktop's CPU during a flood of refused hellos, and its resident memory around a flood of
# 4 MiB frames.
if(TARGET kivo_lan)
  foreach(_kivo_bench lan_sync_bench lan_hostile_bench)
    add_executable(${_kivo_bench} ${CMAKE_CURRENT_LIST_DIR}/${_kivo_bench}.cpp)
    target_link_libraries(${_kivo_bench} PRIVATE kivo_lan)
    # TempDir and MemorySecretStore, as the binding's tests use them; the hostile hosts and the CPU
    # reading, as the LAN tests use them.
    target_include_directories(${_kivo_bench} PRIVATE ${PROJECT_SOURCE_DIR}/app/tests/binding
                                                      ${PROJECT_SOURCE_DIR}/app/tests/lan)
    target_compile_definitions(${_kivo_bench} PRIVATE KIVO_WITH_AVAHI="${PROJECT_SOURCE_DIR}/scripts/with-avahi.sh")
  endforeach()
endif()

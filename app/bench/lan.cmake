# The LAN sync service on loopback with a private avahi-daemon (the program re-runs itself under
# scripts/with-avahi.sh): discovery-to-synced time and the CPU time of one session.
if(TARGET kivo_lan)
  add_executable(lan_sync_bench ${CMAKE_CURRENT_LIST_DIR}/lan_sync_bench.cpp)
  target_link_libraries(lan_sync_bench PRIVATE kivo_lan)
  # TempDir and MemorySecretStore, as the binding's tests use them.
  target_include_directories(lan_sync_bench PRIVATE ${PROJECT_SOURCE_DIR}/app/tests/binding)
  target_compile_definitions(lan_sync_bench PRIVATE KIVO_WITH_AVAHI="${PROJECT_SOURCE_DIR}/scripts/with-avahi.sh")
endif()

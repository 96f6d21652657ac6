# kivo's LAN service under a hostile host, on loopback with a private avahi-daemon (the program
# re-runs itself under scripts/with-avahi.sh): the phone's syncs during a slow-connection flood and
# the desktop's resident memory around a flood of 4 MiB frames.
if(TARGET kivo_lan)
  add_executable(lan_hostile_bench ${CMAKE_CURRENT_LIST_DIR}/lan_hostile_bench.cpp)
  target_link_libraries(lan_hostile_bench PRIVATE kivo_lan)
  target_include_directories(lan_hostile_bench PRIVATE ${PROJECT_SOURCE_DIR}/app/tests/binding)
  target_compile_definitions(lan_hostile_bench PRIVATE KIVO_WITH_AVAHI="${PROJECT_SOURCE_DIR}/scripts/with-avahi.sh")
endif()

# The running program's idle CPU and resident memory with a core of 200 profiles. It measures the
# built kivo program, or, where kivo is not built, the lifecycle probe (the same agent with plain
# widgets for the views).
add_executable(lifecycle_bench ${CMAKE_CURRENT_LIST_DIR}/lifecycle_bench.cpp)
target_link_libraries(lifecycle_bench PRIVATE kivo_binding Qt6::Core benchmark::benchmark)
target_include_directories(lifecycle_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/agent)
if(TARGET kivo_lifecycle_probe)
  add_dependencies(lifecycle_bench kivo_lifecycle_probe)
endif()
target_compile_definitions(lifecycle_bench PRIVATE
  KIVO_PROGRAM="${CMAKE_BINARY_DIR}/app/kivo"
  KIVO_PROBE="${CMAKE_BINARY_DIR}/app/tests/agent/kivo_lifecycle_probe"
  KIVO_WITH_KEYRING="${PROJECT_SOURCE_DIR}/scripts/with-keyring.sh"
  KIVO_WITH_AVAHI="${PROJECT_SOURCE_DIR}/scripts/with-avahi.sh")

# The agent's tick over a real core. The store is seeded by the core's own C++ object (compiled
# apart, against the core's internal headers); the model then opens it through the binding.
add_library(agent_tick_bench_seed OBJECT ${CMAKE_CURRENT_LIST_DIR}/agent_tick_bench_seed.cpp)
target_link_libraries(agent_tick_bench_seed PUBLIC kivo_core_static)

add_executable(agent_tick_bench ${CMAKE_CURRENT_LIST_DIR}/agent_tick_bench.cpp)
# libkivo_core.so comes first on the link line, so that the binding's kivo_core_* calls resolve to
# the shared library and not to the same functions inside the static core archive of the seeder.
target_link_libraries(agent_tick_bench PRIVATE
  kivo_core kivo_agent agent_tick_bench_seed benchmark::benchmark ${CMAKE_DL_LIBS})
target_include_directories(agent_tick_bench PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../tests/support ${CMAKE_CURRENT_LIST_DIR}/../tests/binding)
set_target_properties(agent_tick_bench PROPERTIES AUTOMOC ON)

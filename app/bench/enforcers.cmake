# The app blocker: the cost of one poll over /proc, launch-to-kill time and CPU while a block runs.
add_executable(enforcers_bench ${CMAKE_CURRENT_LIST_DIR}/enforcers_bench.cpp)
target_link_libraries(enforcers_bench PRIVATE kivo_agent benchmark::benchmark)
set_target_properties(enforcers_bench PROPERTIES AUTOMOC ON)

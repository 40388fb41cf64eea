# Launch restore of a saved session against the in-process stand-in server.
add_executable(session_restore_bench session_restore_bench.cpp)
target_link_libraries(session_restore_bench PRIVATE quorvel_store quorvel_standin
  benchmark::benchmark)
target_compile_definitions(session_restore_bench PRIVATE QUORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# Paging through a firm's records and downloading the largest document against the in-process
# stand-in server.
add_executable(store_records_bench store_records_bench.cpp)
target_link_libraries(store_records_bench PRIVATE quorvel_store quorvel_standin
  benchmark::benchmark)
target_compile_definitions(store_records_bench PRIVATE QUORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

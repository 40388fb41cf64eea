# The record list's first page and a walk through "Cargar más registros" against the in-process
# stand-in server.
add_executable(record_list_bench record_list_bench.cpp)
target_link_libraries(record_list_bench PRIVATE quorvel_app_screens quorvel_standin
  benchmark::benchmark)
target_compile_definitions(record_list_bench PRIVATE QUORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# The same six paging requests sent three ways in one interleaved run: a fresh libcurl handle
# per request, the HTTP client, and one connection reused. See README.md.
add_executable(connection_reuse_bench connection_reuse_bench.cpp)
target_link_libraries(connection_reuse_bench PRIVATE quorvel_store quorvel_standin CURL::libcurl)
target_compile_definitions(connection_reuse_bench PRIVATE QUORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

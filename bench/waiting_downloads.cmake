# Finished downloads waiting for the save dialog: the process's memory as they pile up.
add_executable(waiting_downloads_bench waiting_downloads_bench.cpp)
target_link_libraries(waiting_downloads_bench PRIVATE quorvel_workspace_fakes quorvel_workspace
  benchmark::benchmark)

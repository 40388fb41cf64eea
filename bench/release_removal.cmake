# Removing what a refused or killed install left in its staging folder: time and peak memory of
# the removal by the shape of the tree.
add_executable(release_removal_bench release_removal_bench.cpp)
target_link_libraries(release_removal_bench PRIVATE quorvel_services_updates benchmark::benchmark)

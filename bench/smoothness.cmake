# Frame times of the workspace window while the page scrolls a long list and opens its dialogs:
# see README.md.
if(NOT QUORVEL_HEADLESS_ONLY)
  add_executable(quorvel-smoothness-bench smoothness_bench.cpp)
  target_link_libraries(quorvel-smoothness-bench PRIVATE quorvel_app_gtk quorvel_gui_support)
endif()

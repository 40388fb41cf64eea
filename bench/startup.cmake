# Whole-process start-up and memory of the application: see README.md.
if(NOT QUORVEL_HEADLESS_ONLY)
  add_executable(quorvel-startup-probe startup_probe.cpp)
  target_link_libraries(quorvel-startup-probe PRIVATE quorvel_app_gtk quorvel_build_settings
                        PkgConfig::WEBKIT)
  # Linked as the application is, so that its loading before main() is the application's.
  target_link_options(quorvel-startup-probe PRIVATE ${QUORVEL_PROGRAM_LINK_OPTIONS})

  # The same page in a bare GTK window with one WebKit view, for comparison.
  add_executable(quorvel-bare-webkit-probe bare_webkit_probe.cpp)
  target_link_libraries(quorvel-bare-webkit-probe PRIVATE PkgConfig::WEBKIT)

  add_executable(quorvel-startup-bench startup_bench.cpp)
  target_link_libraries(quorvel-startup-bench PRIVATE PkgConfig::HTTPLIB PkgConfig::GLIB Threads::Threads)
  if(TARGET quorvel-standin)
    set(_standin "$<TARGET_FILE:quorvel-standin>")
  else()
    set(_standin "")
  endif()
  target_compile_definitions(quorvel-startup-bench PRIVATE
    QUORVEL_STARTUP_PROBE="$<TARGET_FILE:quorvel-startup-probe>"
    QUORVEL_BARE_WEBKIT_PROBE="$<TARGET_FILE:quorvel-bare-webkit-probe>"
    QUORVEL_STANDIN_PATH="${_standin}"
    QUORVEL_LOCAL_CERTS="${CMAKE_SOURCE_DIR}/.local/certs")
  add_dependencies(quorvel-startup-bench quorvel-startup-probe quorvel-bare-webkit-probe)
endif()

# The scanner's reading on this device: text recognition of a full page, a long text PDF, the
# memory of a large photo and the main loop's responsiveness while a document is read.
if(TARGET quorvel_scanner_fixtures)
  add_executable(scanner_bench scanner_bench.cpp)
  target_link_libraries(scanner_bench PRIVATE quorvel_services_scanner quorvel_scanner_reading quorvel_scanner_fixtures
    PkgConfig::GLIB benchmark::benchmark)
endif()

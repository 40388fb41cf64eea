# Keyring operation latency through the Secret Service keychain (needs an unlocked keyring on
# the session bus; see the file's header).
if(NOT QUORVEL_HEADLESS_ONLY)
  add_executable(keychain_bench keychain_bench.cpp)
  target_link_libraries(keychain_bench PRIVATE quorvel_platform_keychain_secret benchmark::benchmark)
endif()

# Keyring operation latency through the Secret Service keychain, beside plain libsecret calls
# (needs an unlocked keyring on the session bus; bench/run-keyring-bench sets one up).
if(NOT QUORVEL_HEADLESS_ONLY)
  add_executable(keychain_bench keychain_bench.cpp)
  target_link_libraries(keychain_bench PRIVATE
    quorvel_platform_keychain_secret PkgConfig::LIBSECRET PkgConfig::GLIB benchmark::benchmark)
endif()

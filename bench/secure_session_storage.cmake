# Session storage operation latency on the real keyring, beside plain libsecret calls (same
# environment as the keychain bench).
if(NOT QUORVEL_HEADLESS_ONLY)
  add_executable(secure_session_storage_bench secure_session_storage_bench.cpp)
  target_link_libraries(secure_session_storage_bench PRIVATE
    quorvel_store quorvel_platform_keychain_secret PkgConfig::LIBSECRET PkgConfig::GLIB
    benchmark::benchmark)
endif()

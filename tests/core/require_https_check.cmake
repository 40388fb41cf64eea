# Runs quorvel_require_https on ADDRESS, as a release configuration does (cmake -P).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/QuorvelRequireHttps.cmake)
set(QUORVEL_BACKEND_URL "${ADDRESS}")
quorvel_require_https(QUORVEL_BACKEND_URL)
message(STATUS "accepted ${ADDRESS}")

// The start-up probes' timing line, read by quorvel-startup-bench: "mark <name> <monotonic ns>".
#pragma once

#include <cstdio>
#include <ctime>

inline void mark(const char* name) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("mark %s %lld\n", name,
              static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
}

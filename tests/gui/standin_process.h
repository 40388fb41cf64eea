#pragma once

#include <glib.h>

#include <filesystem>

#include "test_certificates.h"

namespace quorvel::testing {

// The stand-in server (quorvel-standin) on a free loopback port with a fresh data folder,
// stopped when this object goes.
class StandinProcess {
 public:
  StandinProcess(const std::filesystem::path& executable, const std::filesystem::path& certificate,
                 const std::filesystem::path& key);
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  int port() const { return port_; }

 private:
  TempDir data_;
  GPid pid_ = 0;
  int output_ = -1;  // kept open: the server must not get SIGPIPE when it writes later
  int port_ = -1;
};

}  // namespace quorvel::testing

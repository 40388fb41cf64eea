#pragma once

// An external opener that keeps what it was asked to open.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "workspace/navigation/external_opener.h"

namespace quorvel::workspace::testing {

class RecordingOpener final : public ExternalOpener {
 public:
  void open(const std::string& uri, std::function<void()> failed) override {
    opened.push_back(uri);
    failures.push_back(std::move(failed));
  }
  std::vector<std::string> opened;
  // Each launch's failure report, to run as the desktop would when nothing takes the link.
  std::vector<std::function<void()>> failures;
};

}  // namespace quorvel::workspace::testing

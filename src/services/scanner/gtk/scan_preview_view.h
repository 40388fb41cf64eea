#pragma once

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>

#include "core/task.h"

#include "services/scanner/scan_preview.h"

namespace quorvel::services::scanner {

// The document that was read, every page drawn one under the other. Pages are drawn on a
// worker; a document that cannot be drawn leaves the preview empty.
class ScanPreviewView : public Gtk::ScrolledWindow {
 public:
  ScanPreviewView();
  ~ScanPreviewView() override;

  void show(PreviewContent::Document document);

 private:
  static core::Task<void> draw(std::weak_ptr<ScanPreviewView*> self, int generation,
                               PreviewContent::Document document);
  void clearPages();

  Gtk::Box pages_{Gtk::Orientation::VERTICAL, 8};
  PreviewContent content_;
  int generation_ = 0;
  std::shared_ptr<ScanPreviewView*> alive_ = std::make_shared<ScanPreviewView*>(this);
};

}  // namespace quorvel::services::scanner

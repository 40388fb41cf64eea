#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/expander.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/textview.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/observable.h"
#include "platform/gtk/accessible.h"
#include "services/scanner/document_scanner_model.h"
#include "services/scanner/gtk/scan_preview_view.h"

namespace quorvel::services::scanner {

// The scanner sheet for one scan request: bring in a document (a file, or a photo or PDF
// copied in another program), have it read on this device, review the text and hand it back.
// It never closes itself; whoever presents it does, after `complete`.
class DocumentScannerView : public Gtk::Box {
 public:
  DocumentScannerView(NativeScanRequest request, DocumentScannerModel::Complete complete,
                      DocumentScannerModel::Steps steps = DocumentScannerModel::deviceSteps());
  ~DocumentScannerView() override;

  DocumentScannerModel& model() { return model_; }

 private:
  void build();
  void buildReview(Gtk::Box& content);
  void bind();
  void chooseFile();
  // "Cancelar" and Escape: a review whose text was edited is thrown away only once confirmed.
  void cancelOrAsk();
  void showError(const std::string& text, bool focusReturned);
  void pasteCapture();
  void showResult();
  void showReviewState();

  DocumentScannerModel model_;
  std::vector<core::Subscription> subscriptions_;
  bool updatingText_ = false;

  Gtk::Button cancel_{"Cancelar"};
  Gtk::ScrolledWindow scroller_;
  Gtk::Box importRow_{Gtk::Orientation::HORIZONTAL, 12};
  Gtk::Button import_;
  Gtk::MenuButton paste_;
  Gtk::Popover pasteMenu_;
  Gtk::Box progress_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Spinner spinner_;
  Gtk::Box review_{Gtk::Orientation::VERTICAL, 20};
  Gtk::Label pageCount_;
  Gtk::Label size_;
  Gtk::Label converted_;
  Gtk::Expander original_;
  ScanPreviewView preview_;
  Gtk::Box identityLine_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Image identityIcon_;
  Gtk::Label identityText_;
  Gtk::TextView text_;
  Gtk::Button confirm_;
  Gtk::Box actions_{Gtk::Orientation::VERTICAL};
  platform::AlertBox errorLine_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Image errorIcon_;
  Gtk::Label errorText_;
  platform::MessageCarrier errorCarrier_;
  bool busyBefore_ = false;
  platform::FocusKeeper focus_{cancel_};
  Glib::RefPtr<Gtk::FileChooserNative> chooser_;
  std::unique_ptr<Gtk::MessageDialog> discard_;
};

// Fills the shell's scanner factory: a new sheet for each request.
std::unique_ptr<Gtk::Widget> makeScannerSheet(
    NativeScanRequest request, std::function<void(std::optional<NativeScanResult>)> complete);

}  // namespace quorvel::services::scanner

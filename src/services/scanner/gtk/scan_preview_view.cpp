/*
 * Shows the pages of a scan result as pictures in a vertically scrolling area. show draws only
 * when content_.replace reports a new document, and then removes the old pages at once. Each show
 * raises generation_ and starts a detached draw. draw renders on a worker, then adds pages only if
 * the view still exists and no later show has come in.
 */
#include "services/scanner/gtk/scan_preview_view.h"

#include <gdkmm/memorytexture.h>
#include <glibmm/bytes.h>
#include <gtkmm/picture.h>

#include "core/worker.h"
#include "platform/gtk/accessible.h"
#include "services/scanner/reader_module.h"

namespace quorvel::services::scanner {

namespace {

// Pages are drawn this wide and shown at their height, narrower if the sheet is.
constexpr int previewWidth = 480;

}  // namespace

ScanPreviewView::ScanPreviewView() {
  set_name("document-scan-preview");
  set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  set_size_request(-1, 260);
  add_css_class("scan-preview");
  pages_.set_margin(8);
  set_child(pages_);
}

ScanPreviewView::~ScanPreviewView() = default;

void ScanPreviewView::clearPages() {
  while (auto* child = pages_.get_first_child()) pages_.remove(*child);
}

void ScanPreviewView::show(PreviewContent::Document document) {
  // The same document again keeps the pages already shown or being drawn.
  if (!content_.replace(document)) return;
  ++generation_;
  // Never the previous document beside or instead of the new one.
  clearPages();
  if (document) core::detach(draw(alive_, generation_, std::move(document)));
}

core::Task<void> ScanPreviewView::draw(std::weak_ptr<ScanPreviewView*> self, int generation,
                                       PreviewContent::Document document) {
  auto render = [document] {
    return ReaderModule::installed().renderPreviewPages(document->data, document->mimeType,
                                                        previewWidth);
  };
  auto pages = co_await core::onWorker(std::move(render));
  const auto alive = self.lock();
  // show(A) sets generation 1 and show(B) sets 2 before A's render ends, so A's draw finds 2 and
  // adds nothing. An expired alive_ means the view was destroyed while rendering.
  if (!alive || (*alive)->generation_ != generation) co_return;
  auto& view = **alive;
  if (pages.empty()) {
    // Nothing could be drawn: the area stays empty and content_ forgets the document.
    view.content_.clear();
    co_return;
  }
  int number = 0;
  for (auto& page : pages) {
    // Four bytes per pixel in R8G8B8A8, so a 480-pixel row takes 1920 bytes.
    const auto stride = static_cast<gsize>(page.width) * 4;
    auto bytes = Glib::Bytes::create(page.pixels.data(), page.pixels.size());
    auto texture = Gdk::MemoryTexture::create(page.width, page.height,
                                              Gdk::MemoryTexture::Format::R8G8B8A8, bytes, stride);
    auto* picture = Gtk::make_managed<Gtk::Picture>(texture);
    picture->set_can_shrink(true);
    picture->set_keep_aspect_ratio(true);
    picture->set_size_request(-1, page.height);
    picture->add_css_class("scan-preview-page");
    // Each picture is named by its position, counted from 1.
    platform::setAccessibleLabel(*picture, "Página " + std::to_string(++number));
    view.pages_.append(*picture);
  }
}

}  // namespace quorvel::services::scanner

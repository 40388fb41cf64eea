/*
 * Swaps in the shown document and reports a change unless its pointer, buffer address or bytes
 * match the previous one.
 */
#include "services/scanner/scan_preview.h"

namespace quorvel::services::scanner {

bool PreviewContent::replace(Document document) {
  const bool same =
      document == shown_ ||
      (document && shown_ && (&document->data == &shown_->data || document->data == shown_->data));
  shown_ = std::move(document);
  return !same;
}

}  // namespace quorvel::services::scanner

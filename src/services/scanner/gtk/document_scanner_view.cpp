#include "services/scanner/gtk/document_scanner_view.h"

#include <gdkmm/display.h>
#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtk/gtk.h>
#include <gtkmm/centerbox.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/dialog.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/separator.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

#include "platform/gtk/accessible.h"
#include "platform/gtk/display_style.h"
#include "services/scanner/gtk/clipboard_capture_source.h"

namespace quorvel::services::scanner {

namespace {

constexpr int contentMaxWidth = 760;
// Wrapped texts ask for about this many characters: with the margins, the content column
// stays within 760 pixels and is centred in a wider sheet.
constexpr int textWidthChars = 84;

void installStyle() {
  platform::installStyleOnce("document-scan", []() -> std::string {
    return ".scan-preview { border-radius: 12px; background: alpha(currentColor, 0.06); }"
           ".scan-text-frame { border: 1px solid alpha(currentColor, 0.25); border-radius: 12px;"
           "  padding: 8px; }"
           ".scan-text-frame textview, .scan-text-frame text { background: transparent; }"
           ".scan-error { color: #c01c28; }";
  });
}

Gtk::Label* label(const Glib::ustring& text, std::initializer_list<const char*> classes = {}) {
  auto* made = Gtk::make_managed<Gtk::Label>(text);
  made->set_wrap(true);
  made->set_max_width_chars(textWidthChars);
  made->set_xalign(0);
  made->set_halign(Gtk::Align::FILL);
  for (const auto* css : classes) made->add_css_class(css);
  return made;
}

Gtk::Box* labelWithIcon(const char* icon, Gtk::Widget& text) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  row->append(*platform::decorativeImage(icon));
  row->append(text);
  return row;
}

// A button showing a symbol before its text, read by its text.
void setButtonContent(Gtk::Button& button, const char* icon, const Glib::ustring& text) {
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  content->append(*platform::decorativeImage(icon));
  content->append(*Gtk::make_managed<Gtk::Label>(text));
  button.set_child(*content);
  platform::setAccessibleLabel(button, text.raw());
}

void setAccessible(Gtk::Widget& widget, const char* text, const char* description) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, text,
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, description, -1);
}

}  // namespace

DocumentScannerView::DocumentScannerView(NativeScanRequest request,
                                         DocumentScannerModel::Complete complete,
                                         DocumentScannerModel::Steps steps)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      model_(std::move(request), std::move(complete), std::move(steps)) {
  installStyle();
  set_name("document-scan");
  set_size_request(320, 480);
  build();
  bind();
}

DocumentScannerView::~DocumentScannerView() {
  subscriptions_.clear();
  if (chooser_) chooser_->hide();
  if (discard_) discard_->hide();
  model_.disappear();
}

void DocumentScannerView::build() {
  const auto& texts = model_.texts();

  // Title bar: the cancellation on the leading side, the title in the middle.
  auto* bar = Gtk::make_managed<Gtk::CenterBox>();
  bar->set_margin(8);
  cancel_.set_name("document-scan-cancel");
  cancel_.signal_clicked().connect([this] { cancelOrAsk(); });
  bar->set_start_widget(cancel_);
  auto* title = Gtk::make_managed<Gtk::Label>(texts.title);
  title->add_css_class("heading");
  bar->set_center_widget(*title);
  append(*bar);
  // Presented in a window with a title bar of its own, the mode's title goes there once.
  signal_map().connect([this, title] {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    auto* header = window ? dynamic_cast<Gtk::HeaderBar*>(window->get_titlebar()) : nullptr;
    auto* heading = header ? dynamic_cast<Gtk::Label*>(header->get_title_widget()) : nullptr;
    if (!heading) return;
    heading->set_text(model_.texts().title);
    window->set_title(model_.texts().title);
    title->set_visible(false);
  });

  auto* scroller = &scroller_;
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller->set_vexpand(true);
  // A sheet opens as wide as its content asks and as tall as fits a usual screen.
  scroller->set_propagate_natural_width(true);
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(640);
  append(*scroller);

  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 20);
  content->set_margin(24);
  content->set_halign(Gtk::Align::CENTER);
  content->set_size_request(std::min(contentMaxWidth, 320), -1);
  scroller->set_child(*content);

  auto* heading = label(texts.heading, {"title-2"});
  heading->set_markup("<b>" + Glib::Markup::escape_text(texts.heading) + "</b>");
  content->append(*labelWithIcon(texts.headingIcon.c_str(), *heading));
  content->append(*label(texts.introduction, {"dim-label"}));

  import_.set_name("document-scan-import");
  setButtonContent(import_, "document-open-symbolic", "Abrir archivo");
  import_.signal_clicked().connect([this] { chooseFile(); });
  importRow_.append(import_);
  content->append(importRow_);

  // The desktop's stand-in for a capture from a nearby phone: what another program copied.
  paste_.set_name("document-scan-paste");
  paste_.set_halign(Gtk::Align::START);
  paste_.set_size_request(-1, 32);
  auto* pasteContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  pasteContent->append(*platform::decorativeImage("edit-paste-symbolic"));
  auto* pasteText = Gtk::make_managed<Gtk::Label>("Pegar documento copiado");
  // The buttons carry the name: the text they show would be read a second time.
  platform::hideFromAccessibility(*pasteText);
  pasteContent->append(*pasteText);
  paste_.set_child(*pasteContent);
  // GTK's button inside, which takes the keyboard, is labelled by the menu button: a label of
  // its own would be read after that one, the name twice over.
  platform::setAccessibleLabel(paste_, "Pegar documento copiado");
  auto* menu = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  menu->set_margin(6);
  menu->append(*label("Importar documento", {"heading"}));
  menu->append(*label("Copia primero una foto o un PDF en otra aplicación.", {"dim-label"}));
  auto* pasteNow = Gtk::make_managed<Gtk::Button>("Pegar del portapapeles");
  pasteNow->set_name("document-scan-paste-now");
  pasteNow->add_css_class("flat");
  pasteNow->signal_clicked().connect([this] {
    // The keyboard goes back to the button that opened the menu, not into the closed menu.
    const bool keyboardInMenu = platform::holdsFocus(pasteMenu_);
    pasteMenu_.popdown();
    if (keyboardInMenu) paste_.grab_focus();
    pasteCapture();
  });
  menu->append(*pasteNow);
  pasteMenu_.set_child(*menu);
  paste_.set_popover(pasteMenu_);
  content->append(paste_);

  content->append(*label(
      "Para usar una foto o un PDF de otra aplicación, cópialo allí y pulsa «Pegar documento "
      "copiado».",
      {"caption", "dim-label"}));

  platform::hideFromAccessibility(spinner_);
  progress_.append(spinner_);
  progress_.append(*label("Leyendo las páginas en este dispositivo…"));
  content->append(progress_);

  buildReview(*content);

  // The error line is in the tree from the start, empty and without height: a screen reader
  // hears a line that already exists change, which GTK reports, where a line that only now
  // appears would come unannounced.
  auto* tail = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  errorLine_.set_name("document-scan-error");
  errorIcon_.set_from_icon_name("dialog-error-symbolic");
  platform::hideFromAccessibility(errorIcon_);
  errorLine_.append(errorIcon_);
  errorText_.set_wrap(true);
  errorText_.set_max_width_chars(textWidthChars);
  errorText_.set_xalign(0);
  errorLine_.add_css_class("scan-error");
  errorLine_.append(errorText_);
  tail->append(errorLine_);
  tail->append(
      *label("PDF, JPG, PNG o HEIC · hasta 15 MB y 20 páginas.", {"caption", "dim-label"}));
  content->append(*tail);

  // The review's action stays in view below the scrolled content, however long the document.
  actions_.set_name("document-scan-actions");
  actions_.append(*Gtk::make_managed<Gtk::Separator>());
  auto* actionRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  actionRow->set_margin_start(24);
  actionRow->set_margin_end(24);
  actionRow->set_margin_top(12);
  actionRow->set_margin_bottom(12);
  actionRow->set_halign(Gtk::Align::FILL);
  actionRow->append(confirm_);
  actionRow->append(
      *label("El documento solo se incorporará cuando lo confirmes en el despacho. No se envía "
             "automáticamente a la IA.",
             {"caption", "dim-label"}));
  actions_.append(*actionRow);
  append(actions_);
}

void DocumentScannerView::buildReview(Gtk::Box& content) {
  review_.set_name("document-scan-review");
  auto* summary = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  summary->append(*platform::decorativeImage("edit-copy-symbolic"));
  pageCount_.set_name("document-scan-pages");
  summary->append(pageCount_);
  size_.set_hexpand(true);
  size_.set_halign(Gtk::Align::END);
  size_.add_css_class("dim-label");
  summary->append(size_);
  review_.append(*summary);

  converted_.set_text(
      "La imagen se ha convertido a JPEG para que puedas abrirla también en la web.");
  converted_.set_wrap(true);
  converted_.set_max_width_chars(textWidthChars);
  converted_.set_xalign(0);
  converted_.add_css_class("caption");
  converted_.add_css_class("dim-label");
  review_.append(converted_);

  original_.set_child(preview_);
  review_.append(original_);
  // The wheel over the pages scrolls the sheet, as everywhere else in it; the pages scroll by
  // their own scroll bar.
  auto wheel = Gtk::EventControllerScroll::create();
  wheel->set_flags(Gtk::EventControllerScroll::Flags::VERTICAL);
  wheel->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  wheel->signal_scroll().connect(
      [this](double, double dy) {
        auto adjustment = scroller_.get_vadjustment();
        const double page = adjustment->get_page_size();
        // The step GTK's own scrolled windows take for one notch of the wheel.
        const double step = std::pow(std::max(page, 1.0), 2.0 / 3.0);
        const double lowest = adjustment->get_lower();
        const double highest = std::max(lowest, adjustment->get_upper() - page);
        adjustment->set_value(std::clamp(adjustment->get_value() + dy * step, lowest, highest));
        return true;
      },
      false);
  preview_.add_controller(wheel);

  identityLine_.set_name("document-scan-identity");
  identityText_.set_wrap(true);
  identityText_.set_max_width_chars(textWidthChars);
  identityText_.set_xalign(0);
  platform::hideFromAccessibility(identityIcon_);
  identityLine_.append(identityIcon_);
  identityLine_.append(identityText_);
  identityLine_.set_visible(model_.request().identity);
  review_.append(identityLine_);

  review_.append(*label("Texto reconocido", {"heading"}));
  auto* frame = Gtk::make_managed<Gtk::ScrolledWindow>();
  frame->add_css_class("scan-text-frame");
  frame->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  frame->set_min_content_height(200);
  text_.set_name("document-scan-text");
  text_.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
  setAccessible(text_, "Texto reconocido",
                "Revisa y corrige la lectura antes de usar el documento.");
  frame->set_child(text_);
  review_.append(*frame);
  review_.append(*label(
      "Comprueba nombres, números, fechas y saltos de página. El texto puede contener errores "
      "de lectura.",
      {"caption", "dim-label"}));

  confirm_.set_name("document-scan-confirm");
  setButtonContent(confirm_, "emblem-ok-symbolic", "Usar documento revisado");
  confirm_.add_css_class("suggested-action");
  confirm_.set_halign(Gtk::Align::START);
  confirm_.signal_clicked().connect([this] { model_.confirm(); });
  content.append(review_);
}

void DocumentScannerView::bind() {
  subscriptions_.push_back(model_.busy.subscribe([this](bool) { showReviewState(); }));
  subscriptions_.push_back(
      model_.error.subscribe([this](const std::string&) { showReviewState(); }));
  subscriptions_.push_back(model_.result.subscribe([this](const auto&) { showResult(); }));
  subscriptions_.push_back(model_.reviewedText.subscribe([this](const std::string& text) {
    if (!updatingText_ && std::string(text_.get_buffer()->get_text()) != text) {
      updatingText_ = true;
      text_.get_buffer()->set_text(text);
      updatingText_ = false;
    }
    showReviewState();
  }));
  subscriptions_.push_back(
      model_.showOriginal.subscribe([this](bool shown) { original_.set_expanded(shown); }));
  text_.get_buffer()->signal_changed().connect([this] {
    if (updatingText_) return;
    updatingText_ = true;
    model_.reviewedText = std::string(text_.get_buffer()->get_text());
    updatingText_ = false;
  });
  original_.property_expanded().signal_changed().connect(
      [this] { model_.showOriginal = original_.get_expanded(); });
  original_.set_expanded(model_.showOriginal.get());
  showResult();
}

void DocumentScannerView::showResult() {
  const auto& result = model_.result.get();
  review_.set_visible(result != nullptr);
  actions_.set_visible(result != nullptr);
  if (result) {
    pageCount_.set_text(model_.pageCountText());
    size_.set_text(model_.sizeText());
    converted_.set_visible(result->convertedImage);
    const char* original = result->convertedImage ? "Imagen preparada" : "Documento original";
    original_.set_label(original);
    platform::setAccessibleLabel(original_, original);
  }
  preview_.show(result);
  showReviewState();
}

void DocumentScannerView::showReviewState() {
  const bool busy = model_.busy.get();
  // Reading starts from one of these, which keeps the keyboard while it waits.
  focus_.setWaiting(importRow_, busy);
  focus_.setWaiting(paste_, busy);
  progress_.set_visible(busy);
  if (busy) {
    spinner_.start();
  } else {
    spinner_.stop();
  }
  confirm_.set_sensitive(model_.canConfirm());
  // A failed read gives the keyboard back from where it waited: the message goes with it.
  showError(model_.error.get(), busyBefore_ && !busy);
  busyBefore_ = busy;
  if (model_.request().identity) {
    if (const auto number = model_.identityNumber()) {
      identityIcon_.set_from_icon_name("contact-new-symbolic");
      identityText_.set_markup("<b>" + Glib::Markup::escape_text("DNI/NIE detectado: " + *number) +
                               "</b>");
      identityText_.remove_css_class("dim-label");
    } else {
      identityIcon_.clear();
      identityText_.set_text(
          "No se ha reconocido un DNI/NIE válido. Puedes corregir el texto o volver a "
          "capturarlo.");
      identityText_.add_css_class("dim-label");
    }
  }
}

void DocumentScannerView::showError(const std::string& text, bool focusReturned) {
  const bool shown = !text.empty();
  // GTK hides a widget from assistive technology when it shows or hides it: the icon is hidden
  // again each time.
  errorIcon_.set_visible(shown);
  platform::hideFromAccessibility(errorIcon_);
  errorText_.set_visible(shown);
  errorLine_.set_margin_bottom(shown ? 20 : 0);
  // Empty, the line is left out of the tree; shown, it is put back before its name changes, so
  // that the change is reported.
  if (shown) platform::hideFromAccessibility(errorLine_, false);
  const bool changed = errorText_.get_text().raw() != text;
  if (changed) {
    errorText_.set_text(text);
    // The line is the alert: its name is what a screen reader reads out.
    platform::setAccessibleLabel(errorLine_, text);
  }
  // GTK 4.8 reports no change of a line no screen reader has read yet: the control with the
  // keyboard carries the message while it shows.
  if (changed || (shown && focusReturned)) errorCarrier_.carry(errorLine_, text);
  if (!shown) platform::hideFromAccessibility(errorLine_);
}

void DocumentScannerView::cancelOrAsk() {
  if (discard_) return;
  if (!model_.reviewEdited()) {
    model_.cancel();
    return;
  }
  // Edits to the text would be lost without a word: ask first.
  auto* window = dynamic_cast<Gtk::Window*>(get_root());
  discard_ = std::make_unique<Gtk::MessageDialog>("¿Descartar el documento revisado?", false,
                                                  Gtk::MessageType::QUESTION,
                                                  Gtk::ButtonsType::NONE, true);
  discard_->set_name("document-scan-discard");
  discard_->set_secondary_text("Se perderán los cambios que has hecho en el texto reconocido.");
  if (window) discard_->set_transient_for(*window);
  discard_->add_button("Seguir revisando", Gtk::ResponseType::CANCEL);
  auto* discard = discard_->add_button("Descartar", Gtk::ResponseType::ACCEPT);
  discard->add_css_class("destructive-action");
  discard_->set_default_response(Gtk::ResponseType::CANCEL);
  discard_->signal_response().connect([this](int response) {
    discard_->hide();
    // Dropped once its signal has returned, even if the sheet goes first.
    std::shared_ptr<Gtk::MessageDialog> answered(std::move(discard_));
    Glib::signal_idle().connect_once([answered] {});
    if (response == Gtk::ResponseType::ACCEPT) model_.cancel();
  });
  discard_->show();
}

void DocumentScannerView::chooseFile() {
  if (model_.busy.get() || chooser_) return;
  auto* window = dynamic_cast<Gtk::Window*>(get_root());
  chooser_ =
      window ? Gtk::FileChooserNative::create("Abrir archivo", *window,
                                              Gtk::FileChooser::Action::OPEN, "Abrir", "Cancelar")
             : Gtk::FileChooserNative::create("Abrir archivo", Gtk::FileChooser::Action::OPEN,
                                              "Abrir", "Cancelar");
  auto filter = Gtk::FileFilter::create();
  filter->set_name("PDF, JPG, PNG o HEIC");
  for (const char* type : {"application/pdf", "image/jpeg", "image/png", "image/heic"}) {
    filter->add_mime_type(type);
  }
  for (const char* suffix : {"pdf", "jpg", "jpeg", "png", "heic"}) filter->add_suffix(suffix);
  chooser_->add_filter(filter);
  chooser_->set_modal(true);
  chooser_->signal_response().connect([this](int response) {
    auto chooser = std::exchange(chooser_, nullptr);
    chooser->hide();
    // The user's cancellation shows nothing.
    if (response != static_cast<int>(Gtk::ResponseType::ACCEPT)) return;
    auto file = chooser->get_file();
    const std::string path = file ? file->get_path() : std::string();
    if (path.empty()) {
      model_.importFailed("No se pudo abrir el archivo elegido.");
      return;
    }
    model_.importFile(path);
  });
  chooser_->show();
}

void DocumentScannerView::pasteCapture() {
  model_.capture(std::make_shared<ClipboardCaptureSource>(get_clipboard()));
}

std::unique_ptr<Gtk::Widget> makeScannerSheet(
    NativeScanRequest request, std::function<void(std::optional<NativeScanResult>)> complete) {
  return std::make_unique<DocumentScannerView>(std::move(request), std::move(complete));
}

}  // namespace quorvel::services::scanner

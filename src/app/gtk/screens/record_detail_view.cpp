// One record's page: its texts, the actions of its table and the save dialog of a document's
// latest version.
#include <giomm/file.h>
#include <glibmm/extraclassinit.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>
#include <gtkmm/linkbutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>
#include <sigc++/adaptors/track_obj.h>

#include <memory>
#include <utility>

#include "app/gtk/screens/navigation_stack.h"
#include "app/gtk/screens/record_screens.h"
#include "app/gtk/screens/screen_widgets.h"
#include "app/screens/record_detail_model.h"
#include "platform/gtk/display_style.h"
#include "workspace/gtk/width_clamp.h"
#include "workspace/linux/gio_external_opener.h"

namespace quorvel::app {

namespace {

using record_views::labelledButton;
using record_views::symbolImage;

// Whether a page's texts are Tab stops now: only while its page, having no control, looks again
// for somewhere to put the keyboard (main thread).
bool textStops = false;

// A text the user may select. GTK puts a selectable label in the Tab chain and draws a text
// caret in it once it has the keyboard, as in a field: here a text takes the keyboard from a
// click, and from Tab or the page's opening only while `textStops` holds.
void selectableTextClassInit(void* klass, void*) {
  GTK_WIDGET_CLASS(klass)->focus = [](GtkWidget* widget, GtkDirectionType direction) -> gboolean {
    if (!textStops && !gtk_widget_has_focus(widget)) return false;
    return GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_LABEL))->focus(widget, direction);
  };
}

class SelectableText : public Glib::ExtraClassInit, public Gtk::Label {
 public:
  explicit SelectableText(const std::string& text)
      : Glib::ObjectBase(typeid(SelectableText)),
        Glib::ExtraClassInit(selectableTextClassInit),
        Gtk::Label(text) {
    set_selectable(true);
    set_wrap(true);
    set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    // Wide enough by nature that a line breaks only where the width runs out.
    set_max_width_chars(120);
    set_xalign(0);
    set_halign(Gtk::Align::START);
    add_css_class("record-text");
  }
};

// The page's title: when it does take the focus, it selects none of it (GTK selects a label
// whole when it takes the focus other than by a click).
class TitleLabel : public SelectableText {
 public:
  explicit TitleLabel(const std::string& text)
      : Glib::ObjectBase(typeid(TitleLabel)), SelectableText(text) {
    add_css_class("title-1");
  }

 protected:
  bool grab_focus_vfunc() override {
    int start = 0;
    int end = 0;
    const bool selected = get_selection_bounds(start, end);
    const bool grabbed = Gtk::Label::grab_focus_vfunc();
    if (grabbed && !selected) select_region(0, 0);
    return grabbed;
  }
};

Gtk::Box* symbolText(const std::string& text, std::string_view symbol) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  box->append(*symbolImage(symbol));
  box->append(*Gtk::make_managed<SelectableText>(text));
  return box;
}

// The page's title while the page opens: where the keyboard lands as it does.
constexpr const char* openingFocusKey = "quorvel-opening-focus";

// The page opens with the keyboard on its title, which a key changes nothing on (its first
// control may complete the task a second Return would press). Then Tab goes to the page's first
// control; its texts take it only when it has none, so that it is never lost.
void detailFocusClassInit(void* klass, void*) {
  GTK_WIDGET_CLASS(klass)->focus = [](GtkWidget* widget, GtkDirectionType direction) -> gboolean {
    auto* title = static_cast<GtkWidget*>(g_object_steal_data(G_OBJECT(widget), openingFocusKey));
    if (title && gtk_widget_get_focus_child(widget) == nullptr && gtk_widget_grab_focus(title))
      return true;
    auto* parent = GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_SCROLLED_WINDOW));
    if (parent->focus(widget, direction)) return true;
    if (gtk_widget_get_focus_child(widget) != nullptr) return false;
    textStops = true;
    const gboolean focused = parent->focus(widget, direction);
    textStops = false;
    return focused;
  };
}

class RecordDetailView : public Glib::ExtraClassInit, public Gtk::ScrolledWindow {
 public:
  explicit RecordDetailView(std::shared_ptr<RecordDetailModel> model)
      : Glib::ObjectBase(typeid(RecordDetailView)),
        Glib::ExtraClassInit(detailFocusClassInit),
        model_(std::move(model)) {
    set_name("record-detail");
    // A text that has the keyboard draws no caret: it is not a field.
    platform::installStyleOnce("record-detail", [] {
      return std::string("label.record-text { caret-color: transparent; }");
    });
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    set_vexpand(true);
    page_.set_name("record-detail-page");
    page_.set_margin(24);
    page_.set_size_request(-1, -1);
    page_.set_halign(Gtk::Align::FILL);
    clamp_.setChild(page_);
    set_child(clamp_);
    build();
    changed_ = model_->changed.subscribe([this] { refresh(); });
    refresh();
  }

  ~RecordDetailView() override { changed_.cancel(); }

 private:
  void build() {
    const auto& row = model_->row();
    auto* title = Gtk::make_managed<TitleLabel>(model_->title());
    title->set_name("record-title");
    page_.append(*title);
    // Only as the page comes in (the stack then gives it the keyboard): later, Tab from "Atrás"
    // goes to the first control as it does elsewhere.
    g_object_set_data(G_OBJECT(gobj()), openingFocusKey, title->gobj());
    signal_map().connect([this] {
      Glib::signal_idle().connect_once(sigc::track_obj(
          [this] { g_object_set_data(G_OBJECT(gobj()), openingFocusKey, nullptr); }, *this));
    });
    if (auto subtitle = model_->subtitle(); !subtitle.empty())
      page_.append(*makeText(subtitle, "dim-label"));
    if (row.description && !row.description->empty())
      page_.append(*Gtk::make_managed<SelectableText>(*row.description));
    if (row.body && !row.body->empty()) page_.append(*Gtk::make_managed<SelectableText>(*row.body));
    if (row.email) page_.append(*symbolText(*row.email, "envelope"));
    if (row.phone) page_.append(*symbolText(*row.phone, "phone"));
    if (row.location) page_.append(*symbolText(*row.location, "mappin"));
    if (row.sourceNote) {
      auto* frame = Gtk::make_managed<Gtk::Frame>("Fuente registrada");
      auto* note = makeText(*row.sourceNote);
      note->set_margin(10);
      frame->set_child(*note);
      page_.append(*frame);
    }
    if (model_->showsTaskSection()) {
      task_ = labelledButton("", "checkmark.circle");
      task_->set_name("task-toggle");
      task_->add_css_class("suggested-action");
      task_->set_halign(Gtk::Align::START);
      task_->signal_clicked().connect([this] { model_->startToggleTaskStatus(); });
      page_.append(*task_);
      taskNote_.set_name("task-confirmation");
      taskNote_.add_css_class("dim-label");
      taskNote_.set_xalign(0);
      page_.append(taskNote_);
    }
    if (model_->showsNotificationSection()) {
      read_ = labelledButton("Marcar como leído", "checkmark");
      read_->set_name("mark-read");
      read_->set_halign(Gtk::Align::START);
      read_->signal_clicked().connect([this] { model_->startMarkAsRead(); });
      page_.append(*read_);
      readNote_.set_name("read-confirmation");
      readNote_.add_css_class("dim-label");
      readNote_.set_xalign(0);
      page_.append(readNote_);
    }
    if (model_->showsMatterSection()) {
      page_.append(*Gtk::make_managed<Gtk::Separator>());
      const auto id = row.id;
      link("Tareas del expediente", "checklist", "matter-tasks", [this, id] {
        push(makeRecordList(model_->store(), "tasks", "Tareas del expediente", id),
             "Tareas del expediente");
      });
      link("Plazos del expediente", "clock", "matter-deadlines", [this, id] {
        push(makeRecordList(model_->store(), "deadlines", "Plazos del expediente", id),
             "Plazos del expediente");
      });
      link("Documentos del expediente", "doc.text", "matter-documents", [this, id] {
        push(makeRecordList(model_->store(), "documents", "Documentos del expediente", id),
             "Documentos del expediente");
      });
      link("Consultar a la IA", "sparkles", "matter-ai", [this, id] {
        push(makeLegalAiView(model_->store(), id, std::nullopt, "legal_chat"), "IA jurídica");
      });
    }
    if (model_->showsJudgmentSection()) {
      if (row.reference) page_.append(*makeText(*row.reference, "heading"));
      if (row.court) page_.append(*makeText(*row.court, "dim-label"));
      if (auto url = model_->judgmentSourceURL()) {
        auto* source = labelledButton("Abrir fuente registrada", "link");
        source->set_name("judgment-source");
        source->add_css_class("flat");
        source->set_halign(Gtk::Align::START);
        source->signal_clicked().connect(
            [url = *url] { workspace::GioExternalOpener().open(url, {}); });
        page_.append(*source);
      }
      auto* frame = Gtk::make_managed<Gtk::Frame>();
      auto* note = makeText(
          "El criterio de esta ficha no sustituye al texto íntegro de la resolución. La IA "
          "necesita el documento y tu autorización.");
      note->set_margin(10);
      frame->set_child(*note);
      page_.append(*frame);
      const auto document = row.documentId;
      link("Resumir esta sentencia", "sparkles", "judgment-summary", [this, document] {
        push(makeLegalAiView(model_->store(), std::nullopt, document, "judgment_summary"),
             "IA jurídica");
      });
    }
    if (model_->showsExportButton()) {
      export_ = labelledButton("Exportar última versión", "square.and.arrow.up");
      export_->set_name("export-latest");
      export_->set_halign(Gtk::Align::START);
      export_->signal_clicked().connect([this] { model_->startExportLatestVersion(); });
      page_.append(*export_);
    }
    busy_.set_name("detail-busy");
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    busy_.append(*spinner);
    busy_.append(*makeText("Confirmando operación…"));
    page_.append(busy_);
    error_.set_name("detail-error");
    error_.add_css_class("error");
    error_.set_xalign(0);
    error_.set_wrap(true);
    page_.append(error_);
  }

  void link(std::string_view text, std::string_view symbol, const char* name,
            std::function<void()> open) {
    auto* button = labelledButton(text, symbol);
    button->set_name(name);
    button->add_css_class("flat");
    button->set_halign(Gtk::Align::START);
    button->signal_clicked().connect(std::move(open));
    page_.append(*button);
  }

  void push(std::unique_ptr<Gtk::Widget> page, const std::string& title) {
    if (auto* navigation = record_views::navigationOf(*this))
      navigation->push(std::move(page), title);
  }

  void refresh() {
    const bool busy = model_->busy();
    if (task_) {
      task_->set_sensitive(!busy);
      auto* label = dynamic_cast<Gtk::Label*>(task_->get_child()->get_last_child());
      if (label) label->set_text(model_->taskButtonLabel());
      setAccessibleLabel(*task_, model_->taskButtonLabel());
      taskNote_.set_text(model_->taskConfirmation().value_or(""));
      taskNote_.set_visible(model_->taskConfirmation().has_value());
    }
    if (read_) {
      read_->set_sensitive(model_->readButtonEnabled());
      readNote_.set_text(model_->readConfirmation().value_or(""));
      readNote_.set_visible(model_->readConfirmation().has_value());
    }
    if (export_) export_->set_sensitive(!busy);
    busy_.set_visible(busy);
    error_.set_text(model_->error());
    error_.set_visible(!model_->error().empty());
    if (model_->exportShown() && !saving_) save();
  }

  // The save dialog for the downloaded version; a cancel is silent.
  void save() {
    saving_ = true;
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    dialog_ = Gtk::FileChooserNative::create("Exportar última versión", *window,
                                             Gtk::FileChooser::Action::SAVE, "Guardar", "Cancelar");
    dialog_->set_current_name(model_->exportFileName());
    auto filter = Gtk::FileFilter::create();
    switch (model_->documentType()) {
      case DocumentType::pdf:
        filter->set_name("PDF");
        filter->add_mime_type("application/pdf");
        dialog_->add_filter(filter);
        break;
      case DocumentType::plainText:
        filter->set_name("Texto");
        filter->add_mime_type("text/plain");
        dialog_->add_filter(filter);
        break;
      case DocumentType::data:
        break;
    }
    dialog_->signal_response().connect([this](int response) {
      bool failed = false;
      if (response == Gtk::ResponseType::ACCEPT) {
        auto file = dialog_->get_file();
        const auto& document = model_->loadedDocument();
        failed = !file || !document || !writeFile(file, document->data);
      }
      saving_ = false;
      model_->exportFinished(failed);
    });
    dialog_->show();
  }

  static bool writeFile(const Glib::RefPtr<Gio::File>& file, const std::string& data) {
    try {
      std::string etag;
      file->replace_contents(data, "", etag, false, Gio::File::CreateFlags::REPLACE_DESTINATION);
      return true;
    } catch (const Glib::Error&) {
      return false;
    }
  }

  std::shared_ptr<RecordDetailModel> model_;
  Gtk::Box page_{Gtk::Orientation::VERTICAL, 22};
  workspace::WidthClamp clamp_{900};
  Gtk::Button* task_ = nullptr;
  Gtk::Label taskNote_;
  Gtk::Button* read_ = nullptr;
  Gtk::Label readNote_;
  Gtk::Button* export_ = nullptr;
  Gtk::Box busy_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Label error_;
  Glib::RefPtr<Gtk::FileChooserNative> dialog_;
  bool saving_ = false;
  core::Subscription changed_;
};

}  // namespace

std::unique_ptr<Gtk::Widget> makeRecordDetail(std::shared_ptr<store::WorkspaceStore> store,
                                              store::LegalRecord row, std::string table) {
  return std::make_unique<RecordDetailView>(
      RecordDetailModel::create(std::move(store), std::move(row), std::move(table)));
}

}  // namespace quorvel::app

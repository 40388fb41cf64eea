// The legal AI screen: heading, status line, answer focus, source section with import, answer
// cards, export and reset, compose box with consent and send, error and method notes.
#include <giomm/file.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/expander.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/frame.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <memory>
#include <utility>

#include "app/gtk/screens/record_screens.h"
#include "app/gtk/screens/screen_widgets.h"
#include "app/screens/ai_source.h"
#include "app/screens/legal_ai_model.h"
#include "platform/gtk/accessible.h"
#include "workspace/gtk/width_clamp.h"

namespace quorvel::app {

namespace {

using record_views::labelledButton;
using record_views::symbolImage;

// A text editor with the outline of the screen's editors.
Gtk::Box* editorFrame(Gtk::TextView& view, int minimumHeight) {
  view.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
  view.set_left_margin(8);
  view.set_right_margin(8);
  view.set_top_margin(8);
  view.set_bottom_margin(8);
  view.set_size_request(-1, minimumHeight);
  // A box drawn as a frame: GTK reads a frame without a title by its type.
  auto* frame = Gtk::make_managed<Gtk::Box>();
  frame->add_css_class("frame");
  view.set_hexpand(true);
  frame->append(view);
  return frame;
}

Gtk::Frame* listBox(const char* title, const std::vector<std::string>& items) {
  auto* frame = Gtk::make_managed<Gtk::Frame>(title);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  box->set_margin(10);
  for (const auto& item : items) box->append(*makeText("• " + item));
  frame->set_child(*box);
  return frame;
}

class LegalAiView : public Gtk::ScrolledWindow {
 public:
  explicit LegalAiView(std::shared_ptr<LegalAiModel> model) : model_(std::move(model)) {
    set_name("legal-ai");
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    set_vexpand(true);
    column_.set_name("ai-column");
    column_.set_margin(24);
    column_.set_size_request(-1, -1);
    column_.set_hexpand(true);
    clamp_.setChild(column_);
    set_child(clamp_);
    build();
    changed_ = model_->changed.subscribe([this] { refresh(); });
    refresh();
    // The appearance task: the AI status and, for a judgment, its document.
    model_->startLoadContext();
  }

  ~LegalAiView() override { changed_.cancel(); }

 private:
  void build() {
    const bool chat = model_->legalChat();
    auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    auto* label = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    label->append(*symbolImage("sparkles"));
    label->append(*makeText(model_->headingLabel(), "heading"));
    heading->append(*label);
    auto* title = makeText(model_->headingTitle(), "title-1");
    markHeading(*title);
    heading->append(*title);
    heading->append(
        *makeText("Tú revisas y decides. Las respuestas son propuestas para revisión profesional.",
                  "dim-label"));
    column_.append(*heading);

    statusIcon_.set_pixel_size(16);
    statusLine_.append(statusIcon_);
    status_.set_name("ai-status");
    status_.set_xalign(0);
    status_.set_wrap(true);
    statusLine_.append(status_);
    auto* statusBlock = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    statusBlock->append(statusLine_);
    location_.add_css_class("caption");
    location_.add_css_class("dim-label");
    location_.set_xalign(0);
    statusBlock->append(location_);
    column_.append(*statusBlock);

    if (chat) {
      auto* focus = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
      auto* focusTitle = makeText("Enfoque de la respuesta");
      focusTitle->set_wrap(false);
      focusTitle->set_valign(Gtk::Align::CENTER);
      focus->append(*focusTitle);
      auto labels = Gtk::StringList::create({});
      for (const auto& mode : aiModes()) labels->append(mode.label);
      mode_.set_model(labels);
      mode_.set_name("ai-mode");
      readDropDown(mode_, "Enfoque de la respuesta");
      mode_.property_selected().signal_changed().connect([this] {
        const auto index = mode_.get_selected();
        if (updating_ || index >= aiModes().size()) return;
        model_->setMode(aiModes()[index].tag);
      });
      focus->append(mode_);
      column_.append(*focus);
      study_.set_name("ai-study-note");
      study_.set_text(
          "Repasa un concepto, trabaja con tus apuntes o practica un supuesto. Indica la materia "
          "y qué necesitas entender.");
      study_.add_css_class("dim-label");
      study_.set_wrap(true);
      study_.set_xalign(0);
      column_.append(study_);
      if (model_->matterID()) {
        auto* matter = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        matter->append(*symbolImage("folder"));
        matter->append(*makeText("Contexto del expediente seleccionado"));
        column_.append(*matter);
      }
    }

    sourceSection_.set_label(model_->sourceSectionTitle());
    sourceSection_.set_name("ai-source-section");
    // GTK reads an expander by its type, not by its title.
    setAccessibleLabel(sourceSection_, model_->sourceSectionTitle());
    sourceSection_.property_expanded().signal_changed().connect([this] {
      if (!updating_) model_->setSourceOpen(sourceSection_.get_expanded());
    });
    auto* source = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    source->set_margin_top(12);
    import_ = labelledButton("Abrir PDF o texto", "doc.badge.plus");
    import_->set_name("ai-import");
    import_->set_halign(Gtk::Align::START);
    import_->signal_clicked().connect([this] { pickSource(); });
    source->append(*import_);
    source->append(
        *makeText("Hasta 5 MB, 100 páginas y 120.000 caracteres. Comprueba el texto "
                  "extraído; las imágenes no se interpretan.",
                  "caption dim-label"));
    sourceName_.set_name("ai-source-name");
    sourceName_.add_css_class("heading");
    sourceName_.set_xalign(0);
    source->append(sourceName_);
    sourceText_.set_name("ai-source");
    setAccessibleLabel(sourceText_, model_->sourceSectionTitle());
    sourceText_.get_buffer()->signal_changed().connect([this] {
      if (!updating_) model_->setSource(sourceText_.get_buffer()->get_text());
    });
    source->append(*editorFrame(sourceText_, 180));
    sourceSection_.set_child(*source);
    column_.append(sourceSection_);

    answers_.set_name("ai-answers");
    column_.append(answers_);
    answerActions_.set_halign(Gtk::Align::CENTER);
    auto* exportButton = labelledButton("Exportar conversación", "square.and.arrow.up");
    exportButton->set_name("ai-export");
    exportButton->signal_clicked().connect([this] { exportConversation(); });
    answerActions_.append(*exportButton);
    newConversation_ = labelledButton("Nueva conversación", "plus.bubble");
    newConversation_->set_name("ai-new-conversation");
    newConversation_->signal_clicked().connect([this] { model_->askToReset(); });
    answerActions_.append(*newConversation_);
    column_.append(answerActions_);

    auto* compose = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
    compose->append(*makeText(model_->composeTitle(), "heading"));
    question_.set_name("ai-question");
    setAccessibleLabel(question_, model_->composeTitle());
    question_.get_buffer()->signal_changed().connect([this] {
      if (!updating_) model_->setQuestion(question_.get_buffer()->get_text());
    });
    compose->append(*editorFrame(question_, 130));
    counter_.set_name("ai-counter");
    counter_.add_css_class("caption");
    counter_.add_css_class("dim-label");
    counter_.set_xalign(0);
    counter_.set_wrap(true);
    compose->append(counter_);
    consent_.set_name("ai-consent");
    auto* consentText = makeText(
        "He revisado el mensaje y el contexto y autorizo su envío a la IA configurada. Cada "
        "consulta iniciada consume un uso del cupo.");
    consent_.set_child(*consentText);
    // A check box with a child of its own is read by its type.
    platform::setLabelledBy(consent_, *consentText);
    consent_.signal_toggled().connect([this] {
      if (!updating_) model_->setConsent(consent_.get_active());
    });
    compose->append(consent_);
    send_.set_name("ai-send");
    send_.add_css_class("suggested-action");
    send_.set_halign(Gtk::Align::START);
    auto* sendContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    sendContent->set_margin(4);
    sendContent->append(sending_);
    sendContent->append(*symbolImage("paperplane"));
    sendContent->append(sendLabel_);
    send_.set_child(*sendContent);
    send_.signal_clicked().connect([this] { model_->startSend(); });
    compose->append(send_);
    pendingNote_.set_name("ai-pending");
    auto* pendingText = makeText(
        "La respuesta no quedó confirmada. El reintento consulta la misma solicitud para evitar "
        "repetir consumo. Una nueva conversación puede consumir otra consulta.",
        "caption dim-label");
    pendingNote_.append(*pendingText);
    auto* discard = Gtk::make_managed<Gtk::Button>("Descartar solicitud pendiente");
    discard->set_name("ai-discard");
    discard->add_css_class("flat");
    discard->set_halign(Gtk::Align::START);
    discard->signal_clicked().connect([this] { model_->askToReset(); });
    pendingNote_.append(*discard);
    compose->append(pendingNote_);
    column_.append(*compose);

    errorLine_.set_name("ai-error");
    errorLine_.append(*symbolImage("exclamationmark.circle"));
    error_.add_css_class("error");
    error_.set_wrap(true);
    error_.set_xalign(0);
    errorLine_.append(error_);
    errorLine_.set_visible(false);
    column_.append(errorLine_);

    auto* method = Gtk::make_managed<Gtk::Expander>("Método jurídico y privacidad");
    method->set_name("ai-method");
    setAccessibleLabel(*method, "Método jurídico y privacidad");
    auto* methodText = makeText(
        "El asistente distingue hechos, premisas y propuestas. No navega ni verifica normativa en "
        "tiempo real; no debe inventar citas ni computar plazos por suposiciones. El historial de "
        "esta vista permanece en memoria; los resultados del servicio siguen su política de "
        "conservación. Exporta antes de salir si necesitas conservarlo.",
        "dim-label");
    methodText->set_margin_top(8);
    method->set_child(*methodText);
    column_.append(*method);
  }

  void refresh() {
    updating_ = true;
    const bool busy = model_->busy();
    const auto& status = model_->status();
    status_.set_text(model_->statusText());
    if (status) {
      statusIcon_.set_from_icon_name(record_views::iconName(model_->statusSymbol()));
      status_.remove_css_class("dim-label");
    } else {
      status_.add_css_class("dim-label");
    }
    statusIcon_.set_visible(status.has_value());
    // The status text says it all (showing a widget puts it back in the tree).
    platform::hideFromAccessibility(statusIcon_);
    location_.set_text(status ? status->processingLocation : "");
    location_.set_visible(status.has_value());

    if (model_->legalChat()) {
      for (std::size_t i = 0; i < aiModes().size(); ++i)
        if (aiModes()[i].tag == model_->mode()) mode_.set_selected(static_cast<guint>(i));
      mode_.set_sensitive(model_->modeEditable());
      study_.set_visible(model_->mode() == "study");
    }

    sourceSection_.set_expanded(model_->sourceOpen());
    import_->set_sensitive(model_->sourceEditable());
    sourceText_.set_sensitive(model_->sourceEditable());
    if (sourceText_.get_buffer()->get_text().raw() != model_->source())
      sourceText_.get_buffer()->set_text(model_->source());
    sourceName_.set_text(model_->sourceName());
    sourceName_.set_visible(!model_->sourceName().empty());

    if (model_->answers().size() != shownAnswers_) rebuildAnswers();
    answerActions_.set_visible(!model_->answers().empty());
    newConversation_->set_sensitive(model_->resetEnabled());

    question_.set_sensitive(model_->questionEditable());
    if (question_.get_buffer()->get_text().raw() != model_->question())
      question_.get_buffer()->set_text(model_->question());
    counter_.set_text(model_->counterText());
    consent_.set_active(model_->consent());
    consent_.set_sensitive(model_->consentEditable());
    sendLabel_.set_text(model_->sendLabel());
    setAccessibleLabel(send_, model_->sendLabel());
    send_.set_sensitive(model_->sendEnabled());
    sending_.set_visible(busy);
    if (busy) {
      sending_.start();
    } else {
      sending_.stop();
    }
    pendingNote_.set_visible(model_->showsPendingNote());

    // Said only when it changes: each change of the model refreshes the view.
    if (error_.get_text().raw() != model_->error()) errorLine_.say(error_, model_->error());
    updating_ = false;

    if (model_->resetConfirmation() && !confirm_) confirmReset();
  }

  void rebuildAnswers() {
    shownAnswers_ = model_->answers().size();
    while (auto* child = answers_.get_first_child()) answers_.remove(*child);
    const auto& answers = model_->answers();
    const auto& history = model_->history();
    for (std::size_t i = 0; i < answers.size(); ++i) {
      auto* card = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
      card->set_name("ai-answer");
      card->add_css_class("card");
      auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
      inner->set_margin(20);
      if (2 * i < history.size()) inner->append(*makeText(history[2 * i].content, "heading"));
      auto* body = makeText(answers[i].body);
      body->set_selectable(true);
      inner->append(*body);
      if (!answers[i].missingFacts.empty())
        inner->append(*listBox("Datos pendientes", answers[i].missingFacts));
      if (!answers[i].reviewChecks.empty())
        inner->append(*listBox("Revisión profesional", answers[i].reviewChecks));
      card->append(*inner);
      answers_.append(*card);
    }
  }

  void confirmReset() {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    confirm_ = std::make_unique<Gtk::MessageDialog>(
        "¿Empezar otra conversación? Exporta primero si necesitas conservar esta vista. La "
        "solicitud pendiente puede haber consumido cuota.",
        false, Gtk::MessageType::QUESTION, Gtk::ButtonsType::NONE, true);
    confirm_->set_name("ai-reset-confirmation");
    if (window) confirm_->set_transient_for(*window);
    confirm_->add_button("Cancelar", Gtk::ResponseType::CANCEL);
    auto* start = confirm_->add_button("Empezar otra conversación", Gtk::ResponseType::ACCEPT);
    start->add_css_class("destructive-action");
    confirm_->signal_response().connect([this](int response) {
      confirm_->hide();
      if (response == Gtk::ResponseType::ACCEPT) {
        model_->resetConversation();
      } else {
        model_->cancelReset();
      }
      Glib::signal_idle().connect_once([this] { confirm_.reset(); });
    });
    confirm_->show();
  }

  void pickSource() {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    picker_ = Gtk::FileChooserNative::create("Abrir PDF o texto", *window,
                                             Gtk::FileChooser::Action::OPEN, "Abrir", "Cancelar");
    auto filter = Gtk::FileFilter::create();
    filter->set_name("PDF o texto");
    filter->add_mime_type("application/pdf");
    filter->add_mime_type("text/plain");
    filter->add_suffix("pdf");
    filter->add_suffix("txt");
    picker_->add_filter(filter);
    picker_->signal_response().connect([this](int response) {
      // A cancelled panel is silent.
      if (response != Gtk::ResponseType::ACCEPT) return;
      auto file = picker_->get_file();
      const std::string path = file ? file->get_path() : std::string();
      if (path.empty()) {
        model_->importFailed("No se pudo leer el archivo.");
        return;
      }
      model_->startImport(path);
    });
    picker_->show();
  }

  void exportConversation() {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    saver_ = Gtk::FileChooserNative::create("Exportar conversación", *window,
                                            Gtk::FileChooser::Action::SAVE, "Guardar", "Cancelar");
    saver_->set_current_name(conversationExportName);
    auto filter = Gtk::FileFilter::create();
    filter->set_name("Texto");
    filter->add_mime_type("text/plain");
    saver_->add_filter(filter);
    // The file holds the answers as they are when the dialog opens.
    saver_->signal_response().connect([this, document = model_->exportDocument()](int response) {
      if (response != Gtk::ResponseType::ACCEPT) return;
      bool failed = true;
      if (auto file = saver_->get_file()) {
        try {
          std::string etag;
          file->replace_contents(document.data, "", etag, false,
                                 Gio::File::CreateFlags::REPLACE_DESTINATION);
          failed = false;
        } catch (const Glib::Error&) {
        }
      }
      model_->exportFinished(failed);
    });
    saver_->show();
  }

  std::shared_ptr<LegalAiModel> model_;
  Gtk::Box column_{Gtk::Orientation::VERTICAL, 22};
  workspace::WidthClamp clamp_{950};
  Gtk::Box statusLine_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Image statusIcon_;
  Gtk::Label status_;
  Gtk::Label location_;
  Gtk::DropDown mode_;
  Gtk::Label study_;
  Gtk::Expander sourceSection_;
  Gtk::Button* import_ = nullptr;
  Gtk::Label sourceName_;
  Gtk::TextView sourceText_;
  Gtk::Box answers_{Gtk::Orientation::VERTICAL, 22};
  std::size_t shownAnswers_ = 0;
  Gtk::Box answerActions_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Button* newConversation_ = nullptr;
  Gtk::TextView question_;
  Gtk::Label counter_;
  Gtk::CheckButton consent_;
  Gtk::Button send_;
  Gtk::Spinner sending_;
  Gtk::Label sendLabel_;
  Gtk::Box pendingNote_{Gtk::Orientation::VERTICAL, 6};
  platform::AlertBox errorLine_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Label error_;
  std::unique_ptr<Gtk::MessageDialog> confirm_;
  Glib::RefPtr<Gtk::FileChooserNative> picker_;
  Glib::RefPtr<Gtk::FileChooserNative> saver_;
  bool updating_ = false;
  core::Subscription changed_;
};

}  // namespace

std::unique_ptr<Gtk::Widget> makeLegalAiView(std::shared_ptr<store::WorkspaceStore> store,
                                             std::optional<core::Uuid> matterID,
                                             std::optional<core::Uuid> documentID,
                                             std::string initialAction) {
  return std::make_unique<LegalAiView>(
      LegalAiModel::create(std::move(store), matterID, documentID, std::move(initialAction)));
}

void addRecordScreens(SectionScreens& screens) {
  screens.recordList = [](const SectionContext& context, std::string table, std::string title) {
    return makeRecordList(context.store, std::move(table), std::move(title), std::nullopt);
  };
  screens.legalAI = [](const SectionContext& context) {
    return makeLegalAiView(context.store, std::nullopt, std::nullopt, "legal_chat");
  };
  screens.recordRow = [](const store::LegalRecord& row, std::string_view symbol) {
    return makeRecordRow(row, symbol);
  };
  screens.recordDetail = [](std::shared_ptr<store::WorkspaceStore> store, store::LegalRecord row,
                            std::string table) {
    return makeRecordDetail(std::move(store), std::move(row), std::move(table));
  };
}

}  // namespace quorvel::app

#include "workspace/gtk/workspace_shell_view.h"

#include <gio/gio.h>
#include <giomm/application.h>
#include <giomm/themedicon.h>
#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/image.h>
#include <gtkmm/settings.h>
#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "store/widget_connection.h"
#include "workspace/gtk/brand_style.h"
#include "workspace/gtk/workspace_shell_view_parts.h"
#include "workspace/shell/shell_symbols.h"

// The alerts and sheets over the main window: the model's message, the page's dialogs, the
// forget question, the updates, appearance, native-screens, scanner and popup sheets.

namespace quorvel::workspace {

using namespace shell_view;

template <typename T>
void WorkspaceShellView::retire(std::unique_ptr<T>& window, KeyboardBack keyboard) {
  if (!window) return;
  const bool hadKeyboard = window->is_active();
  window->set_visible(false);
  platform::FocusReturn back;
  if (auto it = focusReturns_.find(window.get()); it != focusReturns_.end()) {
    back = std::move(it->second);
    focusReturns_.erase(it);
  }
  retired_.push_back(std::unique_ptr<Gtk::Window>(window.release()));
  if (keyboard == KeyboardBack::yes) {
    giveKeyboardBack(back, hadKeyboard);
  } else if (hadKeyboard && window_.gobj()) {
    window_.present();
  }
  if (retireSource_) return;
  retireSource_ = g_idle_add(
      [](gpointer data) {
        auto* view = static_cast<WorkspaceShellView*>(data);
        view->retireSource_ = 0;
        view->retired_.clear();
        view->retiredContent_.clear();
        return G_SOURCE_REMOVE;
      },
      this);
}

void WorkspaceShellView::rememberOpener(Gtk::Window& over) {
  focusReturns_[&over] = platform::FocusReturn(window_);
}

void WorkspaceShellView::giveKeyboardBack(platform::FocusReturn& back, bool hadKeyboard) {
  if (!window_.gobj()) return;
  // Through GTK: the focus may be a widget whose wrapper has already gone.
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_.gobj()));
  const bool lost = !focus || !gtk_widget_get_mapped(focus) ||
                    gtk_widget_get_root(focus) != GTK_ROOT(window_.gobj());
  // The window's own focus moved on meanwhile and still works: leave it there.
  if (!hadKeyboard && !lost) return;
  if (hadKeyboard) window_.present();
  // Back to the control that opened it; else where the window's focus is while that still works
  // (a lock's unlock button, enabled again while its failure showed: moving on from there would
  // land on the next control); else the window's content, where the toolbar is a Tab away.
  if (!back.restore() && lost && protected_) protected_->focusContent();
}

void WorkspaceShellView::refreshMessage() {
  if (!shell_.messageShown()) {
    retire(message_);
    return;
  }
  const std::string body = model_.message.get();
  if (message_) {
    message_->setBody(body);
    return;
  }
  message_ = std::make_unique<ShellAlert>(
      window_, str(shell_text::productName), body,
      std::vector<ShellAlert::Choice>{{str(shell_text::accept), false, true}}, std::nullopt,
      [this](int) { shell_.dismissMessage(); });
  rememberOpener(*message_);
  message_->present();
}

void WorkspaceShellView::refreshDialog() {
  const auto& dialog = model_.scriptDialog.get();
  if (!dialog) {
    promptCaret_.reset();
    auto* entry = dialog_ ? dialog_->entry() : nullptr;
    if (entry && dialogId_ && model_.heldScriptDialogId() == dialogId_) {
      if (auto caret = platform::textCaretOf(GTK_WIDGET(entry->gobj()))) {
        promptCaret_ = PromptCaret{*dialogId_, *caret};
      }
    }
    dialogId_.reset();
    retire(dialog_);
    return;
  }
  if (dialog_ && dialogId_ == dialog->id) return;
  retire(dialog_);
  dialogId_ = dialog->id;
  const bool input = dialog->kind == WorkspaceScriptDialog::Kind::input;
  std::vector<ShellAlert::Choice> choices;
  if (dialog->kind != WorkspaceScriptDialog::Kind::alert) {
    choices.push_back({str(shell_text::cancel), false, false, true});
  }
  choices.push_back({str(shell_text::accept), false, true});
  const bool cancellable = choices.size() == 2;
  dialog_ = std::make_unique<ShellAlert>(
      window_, str(shell_text::pageDialogTitle), dialog->message, std::move(choices),
      input ? std::optional(str(shell_text::promptPlaceholder)) : std::nullopt,
      [this, cancellable](int index) {
        if (index < 0) {
          shell_.answerScriptDialog(DialogButton::closed);
        } else if (cancellable && index == 0) {
          shell_.answerScriptDialog(DialogButton::cancel);
        } else {
          shell_.answerScriptDialog(DialogButton::accept);
        }
      });
  rememberOpener(*dialog_);
  if (auto* entry = dialog_->entry()) {
    entry->set_text(shell_.promptText.get());
    // The same prompt back from behind the protection: the caret and selection as they were.
    // A new one comes with its default selected, so that typing replaces it.
    if (promptCaret_ && promptCaret_->id == dialog->id) {
      platform::setTextCaret(GTK_WIDGET(entry->gobj()), promptCaret_->caret);
    } else {
      entry->select_region(0, -1);
    }
    entry->signal_changed().connect([this, entry] { shell_.promptText = entry->get_text(); });
  }
  promptCaret_.reset();
  dialog_->present();
}

void WorkspaceShellView::refreshForget() {
  if (!shell_.confirmForget.get()) {
    retire(forget_);
    return;
  }
  if (forget_) return;
  forget_ = std::make_unique<ShellAlert>(
      window_, str(shell_text::forgetTitle), str(shell_text::forgetMessage),
      std::vector<ShellAlert::Choice>{{str(shell_text::cancel), false, false, true},
                                      {str(shell_text::forgetButton), true, false}},
      std::nullopt, [this](int index) {
        if (index == 1) {
          // The forget locks the window while it tears the old page down, and the lock's panel
          // goes with that page: the keyboard goes neither back into that panel (where "Volver a
          // conectarme" asked for this) nor to its first control, but waits for the new page.
          if (auto* panel = protected_->panel(); panel && platform::holdsFocus(*panel)) {
            window_.unset_focus();
          }
          retire(forget_, KeyboardBack::no);
          shell_.forget();
        } else {
          shell_.confirmForget = false;
        }
      });
  // Without the model's reset this build cannot forget the access.
  if (auto* button = forget_->button(shell_text::forgetButton)) {
    button->set_sensitive(shell_.canForget());
  }
  rememberOpener(*forget_);
  forget_->present();
}

ShellSheet* WorkspaceShellView::sheet(SheetKind kind) {
  auto it = sheets_open_.find(kind);
  return it == sheets_open_.end() ? nullptr : it->second.window.get();
}

void WorkspaceShellView::openSheet(SheetKind kind, const std::string& title,
                                   std::unique_ptr<Gtk::Widget> content,
                                   std::function<void()> closed, int minWidth, int minHeight,
                                   std::function<void()> escape) {
  closeSheet(kind);
  OpenSheet open;
  open.content = std::move(content);
  open.window = std::make_unique<ShellSheet>(window_, title, *open.content, std::move(closed),
                                             minWidth, minHeight, std::move(escape));
  rememberOpener(*open.window);
  sheets_open_[kind] = std::move(open);
}

void WorkspaceShellView::closeSheet(SheetKind kind) {
  auto it = sheets_open_.find(kind);
  if (it == sheets_open_.end()) return;
  auto open = std::move(it->second);
  sheets_open_.erase(it);
  if ((kind == SheetKind::native || kind == SheetKind::scanner) && open.window) {
    // The size the user gave the sheet holds for the rest of the session.
    int width = 0;
    int height = 0;
    open.window->get_default_size(width, height);
    if (width > 0 && height > 0) keptSheetSizes_[kind] = std::pair(width, height);
  }
  // Content the sheet does not own (the popup's web view) leaves it at once, not when the
  // retired window goes: it may be shown again before that, or held out of every window.
  if (!open.content && open.window) open.window->unset_child();
  retire(open.window);
  if (open.content) retiredContent_.push_back(std::move(open.content));
}

void WorkspaceShellView::sizeFromWindow(SheetKind kind) {
  auto* open = sheet(kind);
  if (!open) return;
  if (const auto kept = keptSheetSizes_.find(kind); kept != keptSheetSizes_.end()) {
    open->set_default_size(kept->second.first, kept->second.second);
    return;
  }
  int width = window_.get_width();
  int height = window_.get_height();
  if (width <= 0 || height <= 0) window_.get_default_size(width, height);
  open->set_default_size(std::max(sheetMinWidth, width - 2 * nativeSheetInsetX),
                         std::max(sheetMinHeight, height - 2 * nativeSheetInsetY));
}

void WorkspaceShellView::refreshSheet(SheetKind kind, bool shown) {
  if (!shown) {
    closeSheet(kind);
    return;
  }
  if (sheet(kind)) return;
  std::unique_ptr<Gtk::Widget> content;
  switch (kind) {
    case SheetKind::updates:
      if (sheets_.updateSettings) {
        content = sheets_.updateSettings([this] { shell_.showUpdates = false; });
      }
      if (!content) {
        shell_.showUpdates = false;
        return;
      }
      openSheet(
          kind, str(text::updatesTitle), std::move(content), [this] { shell_.showUpdates = false; },
          -1, -1);
      break;
    case SheetKind::appearance:
      if (sheets_.appearance) {
        content = sheets_.appearance([this] { shell_.showAppearance = false; });
      }
      if (!content) {
        shell_.showAppearance = false;
        return;
      }
      openSheet(
          kind, str(text::appearanceTitle), std::move(content),
          [this] { shell_.showAppearance = false; }, -1, -1);
      break;
    case SheetKind::native: {
      if (sheets_.nativeScreens) {
        content = sheets_.nativeScreens([this] {
          shell_.showNative = false;
          if (shell_.commands().openAccountDeletion) shell_.commands().openAccountDeletion();
        });
      }
      if (!content) {
        shell_.showNative = false;
        return;
      }
      openSheet(
          kind, str(text::nativeScreens), std::move(content), [this] { shell_.showNative = false; },
          sheetMinWidth, sheetMinHeight);
      sizeFromWindow(kind);
      sheet(kind)->addButton(str(shell_text::backToWorkspace),
                             [this] { shell_.showNative = false; });
      sheet(kind)->present();
      return;
    }
    case SheetKind::scanner:
    case SheetKind::popup:
      return;
  }
  if (auto* open = sheet(kind)) open->present();
}

void WorkspaceShellView::refreshScanner() {
  const auto& request = model_.scanRequest.get();
  if (!request) {
    scanId_.clear();
    closeSheet(SheetKind::scanner);
    return;
  }
  const bool obscured = model_.locked.get() || model_.shielded.get();
  if (auto* open = sheet(SheetKind::scanner); open && scanId_ == request->id) {
    obscure(open->content(), obscured);
    return;
  }
  closeSheet(SheetKind::scanner);
  scanId_ = request->id;
  const std::string id = request->id;
  if (!sheets_.scanner) {
    // No scanner in this build: the page hears that the scan was cancelled.
    shell_.completeScan(id, std::nullopt);
    return;
  }
  auto content = sheets_.scanner(*request, [this, id](std::optional<NativeScanResult> result) {
    shell_.completeScan(id, std::move(result));
  });
  if (!content) {
    shell_.completeScan(id, std::nullopt);
    return;
  }
  // Not closed by the user: the scanner's own buttons end it. Escape is its "Cancelar"
  // (named "document-scan-cancel"), pressed only while it can be.
  auto* cancel = dynamic_cast<Gtk::Button*>(findNamed(*content, "document-scan-cancel"));
  openSheet(SheetKind::scanner, str(text::scannerTitle), std::move(content), nullptr, -1, -1,
            [cancel] {
              if (cancel && cancel->is_sensitive())
                g_signal_emit_by_name(cancel->gobj(), "clicked");
            });
  // As large as "Vista de consulta": the review and its action fit without scrolling.
  sizeFromWindow(SheetKind::scanner);
  obscure(sheet(SheetKind::scanner)->content(), obscured);
  sheet(SheetKind::scanner)->present();
}

void WorkspaceShellView::refreshPopup() {
  const auto& popup = model_.popup.get();
  if (!popup) {
    popupShown_.reset();
    popupWidget_ = nullptr;
    closeSheet(SheetKind::popup);
    return;
  }
  const bool obscured = model_.locked.get() || model_.shielded.get();
  if (popupShown_ == popup && sheet(SheetKind::popup)) {
    sheet(SheetKind::popup)->setHeading(model_.popupTitle.get());
    if (popupWidget_) obscure(*popupWidget_, obscured);
    return;
  }
  closeSheet(SheetKind::popup);
  popupShown_ = popup;
  popupWidget_ = webWidget_ ? webWidget_(*popup) : nullptr;
  if (!popupWidget_) return;
  popupWidget_->set_hexpand(true);
  popupWidget_->set_vexpand(true);
  OpenSheet open;
  open.window = std::make_unique<ShellSheet>(
      window_, model_.popupTitle.get(), *popupWidget_, [this] { model_.popup = nullptr; },
      sheetMinWidth, sheetMinHeight);
  open.window->set_default_size(900, 700);
  rememberOpener(*open.window);
  // Packed from the end: "Cerrar" sits outermost, "Imprimir o PDF" before it.
  open.window->addButton(str(shell_text::close), [this] { model_.popup = nullptr; });
  auto& print = open.window->addButton(str(shell_text::print), [this] {
    if (shell_.commands().printWorkspace) shell_.commands().printWorkspace();
  });
  print.set_sensitive(static_cast<bool>(shell_.commands().printWorkspace));
  sheets_open_[SheetKind::popup] = std::move(open);
  obscure(*popupWidget_, obscured);
  sheet(SheetKind::popup)->present();
}

}  // namespace quorvel::workspace

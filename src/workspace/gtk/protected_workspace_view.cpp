#include "workspace/gtk/protected_workspace_view.h"

#include <gtk/gtk.h>
#include <gtkmm/settings.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace quorvel::workspace {

namespace {

std::string backdropStyle(bool dark) {
  const auto color = panelBackdrop(dark);
  char text[96];
  std::snprintf(text, sizeof text, ".quorvel-backdrop { background: rgb(%d,%d,%d); }",
                static_cast<int>(std::lround(color.red * 255)),
                static_cast<int>(std::lround(color.green * 255)),
                static_cast<int>(std::lround(color.blue * 255)));
  return text;
}

bool reducedMotion() {
  const auto settings = Gtk::Settings::get_default();
  return settings && !settings->property_gtk_enable_animations().get_value();
}

void conceal(Gtk::Widget& widget, bool concealed) {
  widget.set_opacity(concealed ? 0 : 1);
  widget.set_can_focus(!concealed);
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN,
                              concealed ? TRUE : FALSE, -1);
}

}  // namespace

ProtectedWorkspaceView::ProtectedWorkspaceView(FullWorkspaceModel& model,
                                               std::function<void()> forget)
    : Glib::ObjectBase("QuorvelProtectedWorkspace"),
      model_(model),
      forget_(std::move(forget)),
      css_(Gtk::CssProvider::create()) {
  backdrop_.add_css_class("quorvel-backdrop");
  backdrop_.set_hexpand(true);
  backdrop_.set_vexpand(true);
  backdrop_.get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  add_overlay(backdrop_);

  drags_ = Gtk::DropControllerMotion::create();
  drags_->signal_enter().connect([this](double, double) { dragOver_ = true; });
  drags_->signal_leave().connect([this] {
    dragOver_ = false;
    refresh();
  });
  add_controller(drags_);

  for (auto* field : {&model_.locked, &model_.shielded, &model_.opening, &model_.unlocking,
                      &model_.darkAppearance, &model_.fingerprintReader}) {
    observations_.push_back(field->subscribe([this](bool) { refresh(); }));
  }
  refresh();
}

ProtectedWorkspaceView::~ProtectedWorkspaceView() = default;

void ProtectedWorkspaceView::reach(Gtk::Widget& widget, bool reachable) {
  // The keyboard may come back at once; what the pointer reaches changes only while no drag is
  // over the view. GTK tells a drop target about a drag as the pointer crosses into or out of
  // it, never as the target turns reachable or unreachable under the pointer: a web view made
  // reachable under a drag it never saw come in is handed that drag's drop (WebKitGTK aborts on
  // it), and one made unreachable under a drag holds on to it and fails every later drag. Until
  // the drag ends, its drop lands on the backdrop or on this view, which refuse it.
  if (reachable) widget.set_sensitive(true);
  if (dragOver_) return;
  widget.set_sensitive(reachable);
  widget.set_can_target(reachable);
}

bool ProtectedWorkspaceView::hosts() const {
  return workspace_ && gtk_overlay_get_child(const_cast<GtkOverlay*>(gobj())) == workspace_->gobj();
}

void ProtectedWorkspaceView::host(bool hosted) {
  if (hosted == hosts()) return;
  if (hosted) {
    set_child(*workspace_);
  } else {
    unset_child();
  }
}

void ProtectedWorkspaceView::setWorkspace(Gtk::Widget* workspace) {
  if (workspace_ && workspace_ != workspace) {
    host(false);
    conceal(*workspace_, false);
    workspace_->set_sensitive(true);
    workspace_->set_can_target(true);
  }
  keptWorkspace_.reset(workspace ? GTK_WIDGET(g_object_ref(workspace->gobj())) : nullptr);
  workspace_ = workspace;
  // Its own ring while the keyboard is on it and on no element of the page.
  if (workspace_) workspace_->add_css_class("quorvel-web");
  refresh();
}

void ProtectedWorkspaceView::focusContent() {
  if (panel_) {
    panel_->child_focus(Gtk::DirectionType::TAB_FORWARD);
  } else if (workspace_) {
    workspace_->grab_focus();
  }
}

void ProtectedWorkspaceView::setCoversOpening(bool covers) {
  coverOpening_ = covers;
  refresh();
}

bool ProtectedWorkspaceView::isProtected() const {
  return model_.locked.get() || model_.shielded.get();
}

WorkspaceProtectionPanel ProtectedWorkspaceView::makePanel() {
  return WorkspaceProtectionPanel(
      model_.darkAppearance.get(), model_.shielded.get(), model_.unlocking.get(),
      [this] { tasks_.spawn(model_.unlockWorkspace()); },
      [this] {
        if (forget_) forget_();
      },
      reducedMotion(), model_.fingerprintReader.get());
}

void ProtectedWorkspaceView::refresh() {
  // Whether the keyboard is here, or nowhere after what held it was hidden or disabled: then it
  // follows what the window shows.
  // Read through GTK: the window may still name a widget already gone, which cannot be wrapped.
  auto* root = gtk_widget_get_root(GTK_WIDGET(gobj()));
  auto* focus = root ? gtk_root_get_focus(root) : nullptr;
  const bool keyboardHere = root && (!focus || gtk_widget_is_ancestor(focus, GTK_WIDGET(gobj())));
  const bool covered = isProtected();
  const bool hidden = covered || (coverOpening_ && model_.opening.get());
  if (workspace_) {
    conceal(*workspace_, hidden);
    reach(*workspace_, !hidden);
    // Locked, the page leaves the window; a drag over the view keeps it in until the drag has
    // ended, since a web view taken away under a drag it saw come in never hears that it left.
    // Back in under a drag it stays out of the pointer's reach (above) until the drag ends.
    if (!model_.locked.get()) {
      host(true);
    } else if (!dragOver_) {
      host(false);
    }
  }
  css_->load_from_data(backdropStyle(model_.darkAppearance.get()));
  backdrop_.set_visible(covered);

  if (!covered) {
    if (panel_) {
      backdrop_.remove(*panel_);
      panel_.reset();
      if (keyboardHere) focusContent();
    }
    return;
  }
  // A change of mode is a new panel, whose entrance plays again.
  if (panel_ && panel_->panel().shielded() != model_.shielded.get()) {
    backdrop_.remove(*panel_);
    panel_.reset();
  }
  if (panel_) {
    panel_->update(makePanel());
    return;
  }
  panel_ = std::make_unique<ProtectionPanelView>(makePanel());
  panel_->set_hexpand(true);
  panel_->set_vexpand(true);
  backdrop_.append(*panel_);
  // The lock takes the keyboard to its first control wherever it was (the toolbar waits while
  // the workspace is locked), and with it the screen reader, which announces the panel as it
  // enters it. Not the lock a forget holds while it tears the page down: that panel goes again
  // with the old page, before a screen reader has read the control it announced. The keyboard
  // waits for the new page then, or for the message that says why the forget stopped.
  if (!model_.forgetting()) focusContent();
}

}  // namespace quorvel::workspace

#include "gui/accessible_tree.h"

#include <cctype>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

namespace quorvel::testing {

namespace {

// GTK's testing calls return the attribute's value as text when it differs from the one asked
// for: asking for a value no one sets reads it.
constexpr const char* unlikelyValue = "\x01";

struct FreeString {
  char* text;
  ~FreeString() { g_free(text); }
};

bool isHidden(GtkAccessible* accessible) {
  if (!gtk_test_accessible_has_state(accessible, GTK_ACCESSIBLE_STATE_HIDDEN)) return false;
  FreeString differs{
      gtk_test_accessible_check_state(accessible, GTK_ACCESSIBLE_STATE_HIDDEN, TRUE)};
  return differs.text == nullptr;
}

std::string textProperty(GtkWidget* widget, GtkAccessibleProperty property) {
  auto* accessible = GTK_ACCESSIBLE(widget);
  if (!gtk_test_accessible_has_property(accessible, property)) return {};
  FreeString value{gtk_test_accessible_check_property(accessible, property, unlikelyValue)};
  return value.text ? value.text : unlikelyValue;
}

std::string labelProperty(GtkWidget* widget) {
  return textProperty(widget, GTK_ACCESSIBLE_PROPERTY_LABEL);
}

void collect(GtkWidget* widget, std::set<GtkWidget*>& into) {
  into.insert(widget);
  for (auto* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    collect(child, into);
  }
}

// The widgets a labelled-by relation points at: GTK writes each as "Type<0xaddress>"; an address
// counts only when it is a widget of one of the open windows.
std::vector<GtkWidget*> labelledBy(GtkWidget* widget) {
  auto* accessible = GTK_ACCESSIBLE(widget);
  if (!gtk_test_accessible_has_relation(accessible, GTK_ACCESSIBLE_RELATION_LABELLED_BY)) return {};
  FreeString text{
      gtk_test_accessible_check_relation(accessible, GTK_ACCESSIBLE_RELATION_LABELLED_BY, nullptr)};
  if (!text.text) return {};
  std::set<GtkWidget*> known;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) collect(GTK_WIDGET(item->data), known);
  g_list_free(toplevels);
  collect(gtk_widget_get_root(widget) ? GTK_WIDGET(gtk_widget_get_root(widget)) : widget, known);

  std::vector<GtkWidget*> found;
  const std::string value = text.text;
  static const std::regex address("<(0x[0-9a-fA-F]+)>");
  for (std::sregex_iterator it(value.begin(), value.end(), address), end; it != end; ++it) {
    const auto raw = std::strtoull((*it)[1].str().c_str(), nullptr, 16);
    auto* candidate = reinterpret_cast<GtkWidget*>(static_cast<std::uintptr_t>(raw));
    if (known.count(candidate)) found.push_back(candidate);
  }
  return found;
}

bool isControlRole(GtkAccessibleRole role) {
  switch (role) {
    case GTK_ACCESSIBLE_ROLE_BUTTON:
    case GTK_ACCESSIBLE_ROLE_CHECKBOX:
    case GTK_ACCESSIBLE_ROLE_COMBO_BOX:
    case GTK_ACCESSIBLE_ROLE_LINK:
    case GTK_ACCESSIBLE_ROLE_MENU_ITEM:
    case GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX:
    case GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO:
    case GTK_ACCESSIBLE_ROLE_RADIO:
    case GTK_ACCESSIBLE_ROLE_SEARCH_BOX:
    case GTK_ACCESSIBLE_ROLE_SLIDER:
    case GTK_ACCESSIBLE_ROLE_SPIN_BUTTON:
    case GTK_ACCESSIBLE_ROLE_SWITCH:
    case GTK_ACCESSIBLE_ROLE_TAB:
    case GTK_ACCESSIBLE_ROLE_TEXT_BOX:
      return true;
    default:
      return false;
  }
}

// Containers name themselves by their children; every other element without a name is read by
// its type.
bool namelessByNature(GtkAccessibleRole role) {
  switch (role) {
    case GTK_ACCESSIBLE_ROLE_GROUP:
    case GTK_ACCESSIBLE_ROLE_GENERIC:
    case GTK_ACCESSIBLE_ROLE_NONE:
    case GTK_ACCESSIBLE_ROLE_PRESENTATION:
    case GTK_ACCESSIBLE_ROLE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

bool takesFocus(GtkWidget* widget) {
  return gtk_widget_get_focusable(widget) && gtk_widget_get_can_focus(widget);
}

bool isTypeName(const std::string& name, GtkWidget* widget) {
  if (name == G_OBJECT_TYPE_NAME(widget)) return true;
  if (name.rfind("gtkmm__", 0) == 0) return true;
  return g_type_from_name(name.c_str()) != 0;
}

bool isIdentifier(const std::string& name) {
  static const std::regex kebab("[a-z0-9]+(-[a-z0-9]+)+");
  return std::regex_match(name, kebab);
}

bool hasWord(const std::string& name) {
  for (unsigned char c : name) {
    if (std::isalnum(c) || c >= 0x80) return true;
  }
  return false;
}

void walk(GtkWidget* widget, std::vector<AccessibleElement>& into) {
  if (!gtk_widget_get_visible(widget)) return;
  if (isHidden(GTK_ACCESSIBLE(widget))) return;
  const auto role = gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget));
  if (role != GTK_ACCESSIBLE_ROLE_NONE && role != GTK_ACCESSIBLE_ROLE_PRESENTATION) {
    AccessibleElement element;
    element.widget = widget;
    element.role = role;
    element.name = accessibleName(widget);
    element.interactive = isControlRole(role) || (takesFocus(widget) && !namelessByNature(role) &&
                                                  role != GTK_ACCESSIBLE_ROLE_LABEL);
    element.drawn = gtk_widget_get_mapped(widget);
    into.push_back(std::move(element));
  }
  for (auto* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    walk(child, into);
  }
}

// The texts shown inside a widget, to tell the user of a failure which one it is.
void shownTexts(GtkWidget* widget, std::string& into) {
  if (GTK_IS_LABEL(widget)) {
    const char* text = gtk_label_get_text(GTK_LABEL(widget));
    if (text && *text) into += std::string(into.empty() ? "" : " ") + text;
  }
  for (auto* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    shownTexts(child, into);
  }
}

std::string whereIs(GtkWidget* widget) {
  std::string place;
  for (auto* at = widget; at; at = gtk_widget_get_parent(at)) {
    const char* name = gtk_widget_get_name(at);
    if (name && std::string(name) != G_OBJECT_TYPE_NAME(at)) {
      place = std::string("#") + name;
      break;
    }
  }
  std::string texts;
  shownTexts(widget, texts);
  if (texts.size() > 60) texts = texts.substr(0, 57) + "...";
  std::string where = std::string(G_OBJECT_TYPE_NAME(widget));
  if (!place.empty()) where += " in " + place;
  if (!texts.empty()) where += " showing \"" + texts + "\"";
  return where;
}

}  // namespace

bool accessibleTreeReadable() {
  const char* backend = std::getenv("GTK_A11Y");
  return backend != nullptr && std::string(backend) == "test";
}

std::vector<AccessibleElement> accessibleTree(GtkWidget* root) {
  std::vector<AccessibleElement> elements;
  if (root && accessibleTreeReadable()) walk(root, elements);
  return elements;
}

std::string accessibleName(GtkWidget* widget) {
  const auto role = gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget));
  if (role == GTK_ACCESSIBLE_ROLE_NONE || role == GTK_ACCESSIBLE_ROLE_PRESENTATION) return {};
  std::string name = labelProperty(widget);
  for (auto* label : labelledBy(widget)) {
    const auto part = labelProperty(label);
    if (part.empty()) continue;
    name += (name.empty() ? "" : " ") + part;
  }
  if (name.empty() && !namelessByNature(role)) name = G_OBJECT_TYPE_NAME(widget);
  return name;
}

std::string accessibleDescription(GtkWidget* widget) {
  return textProperty(widget, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
}

bool hiddenFromAccessibility(GtkWidget* widget) {
  return isHidden(GTK_ACCESSIBLE(widget));
}

std::string roleName(GtkAccessibleRole role) {
  auto* type = static_cast<GEnumClass*>(g_type_class_ref(GTK_TYPE_ACCESSIBLE_ROLE));
  const GEnumValue* value = g_enum_get_value(type, role);
  std::string name = value ? value->value_nick : std::to_string(role);
  g_type_class_unref(type);
  return name;
}

std::vector<std::string> accessibilityFaults(GtkWidget* root) {
  if (!accessibleTreeReadable()) {
    return {"the accessible tree is not readable: run with GTK_A11Y=test"};
  }
  std::vector<std::string> faults;
  for (const auto& element : accessibleTree(root)) {
    const auto fault = [&](const std::string& what) {
      faults.push_back(roleName(element.role) + " '" + element.name + "' " + what + ": " +
                       whereIs(element.widget));
    };
    const bool typeName = isTypeName(element.name, element.widget);
    if (element.interactive) {
      if (element.name.empty() || !hasWord(element.name)) {
        fault("has no name");
      } else if (typeName) {
        fault("is read by its type");
      } else if (isIdentifier(element.name)) {
        fault("is read by an identifier");
      }
      if (!element.drawn) fault("is in the tree but not shown");
    } else if (typeName && element.role == GTK_ACCESSIBLE_ROLE_IMG) {
      fault("is read by its type (a decorative image should be hidden)");
    } else if (typeName && std::string(G_OBJECT_TYPE_NAME(element.widget)).starts_with("gtkmm__")) {
      // One of ours (GTK's own inner parts have plain type names): it should be named or hidden.
      fault("is read by its type");
    }
  }
  return faults;
}

std::string describe(const std::vector<std::string>& faults) {
  std::ostringstream text;
  for (const auto& fault : faults) text << "\n  " << fault;
  return text.str();
}

}  // namespace quorvel::testing

// The widget host on screen: the three families with the stand-in's counters, the gallery, a
// tap on a tile, and the placed widgets across a restart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gui/widget_host_fixture.h"
#include "widgets/placed_widgets.h"

namespace quorvel::widgets::testing {
namespace {

class WidgetHostGui : public WidgetHostTest {
 protected:
  // The counts the stand-in serves to this device, asked for directly.
  static std::map<std::string, std::int64_t> servedCounts(const std::string& token) {
    httplib::SSLClient client("localhost", server_->port());
    client.set_ca_cert_path((gui::localCerts() / "ca.pem").c_str());
    client.enable_server_certificate_verification(true);
    auto res = client.Get("/api/widgets/device", {{"Authorization", "Bearer " + token}});
    std::map<std::string, std::int64_t> counts;
    EXPECT_TRUE(res);
    if (!res) return counts;
    EXPECT_EQ(res->status, 200) << res->body;
    const auto body = nlohmann::json::parse(res->body);
    for (const auto& count : body.at("counts")) {
      counts[count.at("kind").get<std::string>()] = count.at("count").get<std::int64_t>();
    }
    return counts;
  }

  // The texts a drawn widget shows, in drawing order.
  static std::vector<std::string> labelsOf(Gtk::Widget& widget) {
    std::vector<std::string> texts;
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) texts.push_back(label->get_text());
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
      for (auto& text : labelsOf(*child)) texts.push_back(std::move(text));
    }
    return texts;
  }

  static Gtk::Widget* findNamed(Gtk::Widget& root, std::string_view name) {
    if (std::string(root.get_name()) == name) return &root;
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
      if (auto* found = findNamed(*child, name)) return found;
    }
    return nullptr;
  }
};

TEST_F(WidgetHostGui, ShowsTheFirmsCountersInEveryFamilyAndOpensATappedTile) {
  const auto connection = connectDevice();
  host().activate();
  ASSERT_NE(host().board(), nullptr);
  host().board()->set_default_size(1180, 860);
  ASSERT_TRUE(host().addWidget("QuorvelOverview", WidgetFamily::systemLarge));
  ASSERT_TRUE(host().addWidget("QuorvelSummary.TASKS", WidgetFamily::systemMedium));
  ASSERT_TRUE(host().addWidget("QuorvelSummary.DEADLINES", WidgetFamily::systemSmall));
  ASSERT_TRUE(host().addWidget("QuorvelQuickActions", WidgetFamily::systemMedium));
  ASSERT_TRUE(host().addWidget("QuorvelOverview", WidgetFamily::systemSmall));
  ASSERT_TRUE(gui::iterateUntil([] { return settled() && host().board()->get_mapped(); }));
  ASSERT_TRUE(gui::waitForFrame(GTK_WIDGET(host().board()->gobj())));

  // Counters from the stand-in, for Ana's firm.
  const auto* overview = summaryShown(0);
  ASSERT_NE(overview, nullptr);
  EXPECT_EQ(overview->firmId, core::Uuid::parse(standin::demo::firmCosta));
  EXPECT_EQ(overview->counts.size(), 7u);
  const auto& tasks = *host().placed().at(1)->rendered;
  EXPECT_EQ(tasks.widgetURL(), firmLink("tasks"));
  ASSERT_FALSE(tasks.linkTargets().empty());
  EXPECT_EQ(tasks.linkTargets().front(), firmLink("tasks"));

  EXPECT_TRUE(gui::saveWidgetScreenshot(GTK_WIDGET(host().board()->gobj()), "widget-host-board"));

  // The figures drawn are the stand-in's: the large overview shows each kind's figure above its
  // short title, the medium counter its own.
  const auto served = servedCounts(connection.token);
  ASSERT_EQ(served.size(), 7u);
  const auto overviewTexts = labelsOf(host().placed().at(0)->rendered->widget());
  for (const auto kind : allSummaryKinds) {
    SCOPED_TRACE(std::string(rawValue(kind)));
    const auto count = served.find(std::string(rawValue(kind)));
    ASSERT_NE(count, served.end());
    const auto title = std::find(overviewTexts.begin(), overviewTexts.end(), shortTitle(kind));
    ASSERT_NE(title, overviewTexts.end());
    ASSERT_NE(title, overviewTexts.begin());
    EXPECT_EQ(*(title - 1), figureText(count->second));
  }
  const auto taskTexts = labelsOf(host().placed().at(1)->rendered->widget());
  EXPECT_NE(std::find(taskTexts.begin(), taskTexts.end(), figureText(served.at("TASKS"))),
            taskTexts.end());
  // Drawn with the container background: every widget has the brand row and a footer.
  for (const auto& item : host().placed()) {
    SCOPED_TRACE(item->widget->kind);
    const auto texts = labelsOf(item->rendered->widget());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "QUORVEL"), texts.end());
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
      return text.starts_with("Actualizado ") || text == "Accesos directos a tu espacio" ||
             text == "Abrir mi espacio";
    }));
  }

  // A tile opens its own link; a tap elsewhere the widget's link.
  auto& board = *host().placed().at(0)->rendered;
  // A button's activation runs its click after a short visual delay.
  ASSERT_TRUE(board.activateLink(firmLink("deadlines")));
  ASSERT_TRUE(gui::iterateUntil([] { return opened_.size() == 1; }, std::chrono::seconds(5)));
  board.tap();
  auto& actions = *host().placed().at(3)->rendered;
  ASSERT_TRUE(actions.activateLink("quorvel://open/scan"));
  ASSERT_TRUE(gui::iterateUntil([] { return opened_.size() == 3; }, std::chrono::seconds(5)));
  EXPECT_EQ(opened_, (std::vector<std::string>{firmLink("deadlines"), firmLink("agenda"),
                                               "quorvel://open/scan"}));

  // Disconnected: every widget falls back to its presentation without data.
  connectionStore().remove();
  host().reloadAllTimelines();
  ASSERT_TRUE(gui::iterateUntil(settled));
  gui::iterateUntil([] { return summaryShown(1) && summaryShown(1)->counts.empty(); });
  ASSERT_TRUE(gui::waitForFrame(GTK_WIDGET(host().board()->gobj())));
  ASSERT_NE(summaryShown(1), nullptr);
  EXPECT_TRUE(summaryShown(1)->counts.empty());
  EXPECT_TRUE(gui::saveWidgetScreenshot(GTK_WIDGET(host().board()->gobj()),
                                        "widget-host-board-disconnected"));

  // The placed widgets are remembered for the next start.
  std::ifstream saved(state_->path() / "widgets.json");
  std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("QuorvelSummary.TASKS:medium"), std::string::npos);
  EXPECT_NE(text.find("QuorvelOverview:large"), std::string::npos);
}

// The desktop hands quorvel: links to the application; here a stand-in handler writes down what
// it was given (the test's own data folder, set by the build, holds its desktop entry): the link,
// and the startup id that lets the application's window come forward for the tap.
TEST_F(WidgetHostGui, ATappedTileReachesTheDesktopsHandlerForQuorvelLinks) {
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data, nullptr);
  const std::filesystem::path applications = std::filesystem::path(data) / "applications";
  std::filesystem::create_directories(applications);
  const auto received = state_->path() / "received-links";
  const auto handler = state_->path() / "handler.sh";
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$1\" \"$DESKTOP_STARTUP_ID\" >> '"
                         << received.string() << "'\n";
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  std::ofstream(applications / "quorvel-link-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/quorvel;\nNoDisplay=true\nStartupNotify=true\n";
  std::ofstream(applications / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/quorvel=quorvel-link-recorder.desktop\n";
  // GLib notices the new entry on its own.
  ASSERT_TRUE(gui::iterateUntil(
      [] {
        const auto handler = Gio::AppInfo::get_default_for_uri_scheme("quorvel");
        return handler && handler->get_id() == "quorvel-link-recorder.desktop";
      },
      std::chrono::seconds(10)));

  ASSERT_FALSE(host().placed().empty());
  throughDesktop_ = true;
  host().placed().front()->rendered->tap();
  throughDesktop_ = false;
  std::string text;
  ASSERT_TRUE(gui::iterateUntil(
      [&] {
        std::ifstream in(received);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return text.find('\n') != text.rfind('\n');
      },
      std::chrono::seconds(10)));
  const auto link = host().placed().front()->rendered->widgetURL();
  ASSERT_EQ(text.substr(0, link.size() + 1), link + "\n");
  // Not empty: the tap's launch context gave one.
  EXPECT_GT(text.size(), link.size() + 2) << text;
}

// Without an application of the desktop for quorvel: links (a run from the build tree registers
// none) a tap goes to the quorvel beside the host, the link its one argument with no shell
// between; when that cannot start either, the host says so.
TEST_F(WidgetHostGui, WithoutADesktopApplicationATapGoesToTheQuorvelBesideTheHost) {
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data, nullptr);
  const std::filesystem::path applications = std::filesystem::path(data) / "applications";
  std::filesystem::remove(applications / "quorvel-link-recorder.desktop");
  std::filesystem::remove(applications / "mimeapps.list");
  ASSERT_TRUE(gui::iterateUntil([] { return !Gio::AppInfo::get_default_for_uri_scheme("quorvel"); },
                                std::chrono::seconds(10)))
      << "the desktop still has an application for quorvel: links";

  // Writes down how many arguments it got, then each on a line.
  const auto received = state_->path() / "beside-received";
  std::ofstream(besideApplication())
      << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << received.string() << "'\n";
  std::filesystem::permissions(besideApplication(), std::filesystem::perms::owner_all);
  const auto receivedLines = [&](std::size_t lines) {
    std::string text;
    gui::iterateUntil(
        [&] {
          std::ifstream in(received);
          text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
          return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
        },
        std::chrono::seconds(10));
    return text;
  };

  // From the build tree, the build tree's quorvel takes them.
  EXPECT_EQ(quorvelApplicationPath(), std::filesystem::path(QUORVEL_APP_PATH));

  ASSERT_FALSE(host().placed().empty());
  const auto link = host().placed().front()->rendered->widgetURL();
  throughDesktop_ = true;
  host().placed().front()->rendered->tap();
  ASSERT_EQ(receivedLines(2), "1\n" + link + "\n");
  // Another scheme never goes to it.
  EXPECT_FALSE(openLinkOnDesktop("quorvel-otro://widget/tasks", besideApplication()));
  // A link a shell would act on arrives unchanged, as one argument.
  const std::string odd = "quorvel://widget/x/';touch \"$HOME/tocado\";'$(id) `id` y";
  EXPECT_TRUE(openLinkOnDesktop(odd, besideApplication()));
  EXPECT_EQ(receivedLines(4), "1\n" + link + "\n1\n" + odd + "\n");

  // Nothing takes the link: the host says so over the board, and "Aceptar" closes the message.
  std::filesystem::remove(besideApplication());
  EXPECT_FALSE(openLinkOnDesktop(link, besideApplication()));
  host().placed().front()->rendered->tap();
  throughDesktop_ = false;
  Gtk::MessageDialog* message = nullptr;
  ASSERT_TRUE(gui::iterateUntil([&] {
    for (auto* window : Gtk::Window::list_toplevels()) {
      if (window->get_name() == "widgets-link-failure" && window->get_mapped()) {
        message = dynamic_cast<Gtk::MessageDialog*>(window);
      }
    }
    return message != nullptr;
  }));
  EXPECT_EQ(message->get_transient_for(), host().board());
  EXPECT_EQ(message->get_title(), "Quorvel");
  EXPECT_EQ(message->property_text().get_value(), "No se pudo abrir Quorvel.");
  EXPECT_EQ(message->property_secondary_text().get_value(),
            "Ninguna aplicación de este ordenador abre los enlaces de Quorvel. Abre Quorvel y "
            "vuelve a intentarlo.");
  auto* accept =
      dynamic_cast<Gtk::Button*>(message->get_widget_for_response(Gtk::ResponseType::OK));
  ASSERT_NE(accept, nullptr);
  EXPECT_EQ(accept->get_label(), "Aceptar");
  accept->activate();
  ASSERT_TRUE(gui::iterateUntil([&] { return !message->get_visible(); }));
}

TEST_F(WidgetHostGui, TheGalleryOffersEveryWidgetInThreeSizesWithSampleData) {
  host().activate();
  host().showGallery();
  auto* gallery = host().gallery();
  ASSERT_NE(gallery, nullptr);
  ASSERT_TRUE(gui::waitForFrame(GTK_WIDGET(gallery->gobj())));
  EXPECT_TRUE(gui::saveWidgetScreenshot(GTK_WIDGET(gallery->gobj()), "widget-host-gallery"));
  gallery->close();
}

// Started by the application after it connected the widgets: the gallery comes up with the
// board, and a widget added from it is placed.
TEST_F(WidgetHostGui, StartedForTheGalleryItOffersTheWidgetsToAdd) {
  if (host().gallery()) host().gallery()->close();
  host().setGalleryOnActivate(true);
  host().activate();
  auto* gallery = host().gallery();
  ASSERT_NE(gallery, nullptr);
  ASSERT_TRUE(gui::iterateUntil([gallery] { return gallery->get_mapped(); }));
  ASSERT_NE(host().board(), nullptr);
  EXPECT_TRUE(host().board()->get_visible());
  const auto before = host().placed().size();
  auto* add = findNamed(*gallery, "gallery-add-QuorvelSummary.DOCUMENTS-small");
  ASSERT_NE(add, nullptr);
  // A button's activation runs its click after a short visual delay.
  ASSERT_TRUE(add->activate());
  ASSERT_TRUE(gui::iterateUntil([&] { return host().placed().size() == before + 1; },
                                std::chrono::seconds(5)));
  EXPECT_EQ(host().placed().back()->widget->kind, "QuorvelSummary.DOCUMENTS");
  EXPECT_EQ(host().placed().back()->family, WidgetFamily::systemSmall);
  // Activated again (the board from the desktop's menu), it does not come up by itself.
  gallery->close();
  host().activate();
  gui::drainMainLoop();
  EXPECT_FALSE(gallery->get_visible());
}

// Every add button of the gallery places its own widget in the size it names, not another one.
TEST_F(WidgetHostGui, EachSizeOfTheGalleryPlacesThatSize) {
  host().activate();
  host().showGallery();
  auto* gallery = host().gallery();
  ASSERT_NE(gallery, nullptr);
  ASSERT_TRUE(gui::iterateUntil([gallery] { return gallery->get_mapped(); }));
  std::vector<Gtk::Button*> adds;
  std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& root) {
    if (auto* button = dynamic_cast<Gtk::Button*>(&root);
        button && std::string(button->get_name()).starts_with("gallery-add-")) {
      adds.push_back(button);
    }
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
      collect(*child);
    }
  };
  collect(*gallery);
  ASSERT_GE(adds.size(), 9u);
  const std::map<std::string, WidgetFamily> sizes{{"Añadir · Pequeño", WidgetFamily::systemSmall},
                                                  {"Añadir · Mediano", WidgetFamily::systemMedium},
                                                  {"Añadir · Grande", WidgetFamily::systemLarge}};
  std::map<WidgetFamily, int> offered;
  for (auto* add : adds) {
    const std::string name = add->get_name();
    SCOPED_TRACE(name);
    const auto size = sizes.find(add->get_label());
    ASSERT_NE(size, sizes.end()) << add->get_label();
    ++offered[size->second];
    // "gallery-add-<kind>-<size>"
    const std::string kind = name.substr(12, name.rfind('-') - 12);
    const auto before = host().placed().size();
    g_signal_emit_by_name(add->gobj(), "clicked");
    ASSERT_EQ(host().placed().size(), before + 1);
    EXPECT_EQ(host().placed().back()->widget->kind, kind);
    EXPECT_EQ(host().placed().back()->family, size->second);
    host().removeWidget(host().placed().size() - 1);
  }
  // Each size is offered somewhere in the gallery.
  EXPECT_EQ(offered.size(), 3u);
  gallery->close();
}

TEST_F(WidgetHostGui, ForgetsARemovedWidget) {
  const auto before = host().placed().size();
  ASSERT_GT(before, 0u);
  host().removeWidget(0);
  EXPECT_EQ(host().placed().size(), before - 1);
  const auto remembered =
      PlacedWidgetsStore(state_->path() / "widgets.json", core::systemClock()).load();
  ASSERT_EQ(remembered.size(), before - 1);
  EXPECT_EQ(remembered.front().kind, "QuorvelSummary.TASKS");
}

}  // namespace
}  // namespace quorvel::widgets::testing

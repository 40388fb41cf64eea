#include "workspace/navigation/native_workspace_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/url.h"
#include "core/uuid.h"

namespace quorvel::workspace {
namespace {

using Link = NativeWorkspaceLink;

constexpr const char* kFirm = "3f6e2a0c-8d4b-4e1a-9c7f-0b5d2e8a1c34";
constexpr const char* kFirmUpper = "3F6E2A0C-8D4B-4E1A-9C7F-0B5D2E8A1C34";

core::Url url(const std::string& text) {
  auto parsed = core::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

TEST(WorkspaceLinkTest, EveryTargetHasItsWordAndPage) {
  struct Case {
    Link link;
    const char* raw;
    const char* page;
  };
  const Case cases[] = {
      {Link::workspace, "workspace", "dashboard"},
      {Link::scan, "scan", "documentos?scan=1"},
      {Link::identity, "identity", "clientes?scan=identity"},
      {Link::ai, "ai", "asistente?pane=chat"},
      {Link::deadlines, "deadlines", "plazos"},
      {Link::notifications, "notifications", "dashboard?notifications=1"},
      {Link::agenda, "agenda", "agenda"},
      {Link::tasks, "tasks", "tareas"},
      {Link::messages, "messages", "conversaciones"},
      {Link::recent, "recent", "expedientes"},
      // The pending-documentation counter opens the clients page, not the documents page.
      {Link::documents, "documents", "clientes"},
      {Link::news, "news", "novedades"},
  };
  ASSERT_EQ(std::size(cases), allNativeWorkspaceLinks.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(allNativeWorkspaceLinks[i], c.link);
    EXPECT_EQ(rawValue(c.link), c.raw);
    EXPECT_EQ(nativeWorkspaceLinkFromRawValue(c.raw), c.link);
    EXPECT_EQ(webPath(c.link), c.page);
    EXPECT_EQ(openLinkText(c.link), std::string("quorvel://open/") + c.raw);
    EXPECT_EQ(parseOpenLink(url(openLinkText(c.link))), c.link);
  }
  for (const char* word : {"Tasks", "TASKS", "tasks ", "", "task", "dashboard"}) {
    EXPECT_EQ(nativeWorkspaceLinkFromRawValue(word), std::nullopt) << word;
  }
}

TEST(WorkspaceLinkTest, OpenLinksAreTakenOnlyInTheirExactForm) {
  const std::optional<Link> none;
  const struct {
    const char* text;
    std::optional<Link> expected;
  } cases[] = {
      {"quorvel://open/tasks", Link::tasks},
      {"quorvel://open/notifications", Link::notifications},
      {"quorvel://open/scan", Link::scan},
      {"QUORVEL://open/tasks", none},
      {"Quorvel://open/tasks", none},
      {"quorvel://OPEN/tasks", none},
      {"quorvel://Open/tasks", none},
      {"quorvel://open/Tasks", none},
      {"quorvel://open/", none},
      {"quorvel://open", none},
      {"quorvel://open/tasks?x=1", none},
      {"quorvel://open/tasks?", none},
      {"quorvel://open/tasks#top", none},
      {"quorvel://open/tasks#", none},
      {"quorvel://open/tasks/more", none},
      {"quorvel://open/tasks/", none},
      {"quorvel://open//tasks", none},
      {"quorvel://user@open/tasks", none},
      {"quorvel://user:secret@open/tasks", none},
      {"quorvel://widget/tasks", none},
      {"quorvel:open/tasks", none},
      {"https://open/tasks", none},
      {"quorvel://open/%74asks", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseOpenLink(url(c.text)), c.expected);
  }
}

TEST(WorkspaceLinkTest, WidgetLinksNameAFirmAndOneOfTheCounterPages) {
  const auto firm = *core::Uuid::parse(kFirm);
  const std::string base = std::string("quorvel://widget/") + kFirm;
  const std::optional<NativeWidgetLink> none;
  const struct {
    std::string text;
    std::optional<NativeWidgetLink> expected;
  } cases[] = {
      {base + "/news", NativeWidgetLink{firm, Link::news}},
      {std::string("quorvel://widget/") + kFirmUpper + "/news", NativeWidgetLink{firm, Link::news}},
      {base + "/agenda", NativeWidgetLink{firm, Link::agenda}},
      {base + "/deadlines", NativeWidgetLink{firm, Link::deadlines}},
      {base + "/tasks", NativeWidgetLink{firm, Link::tasks}},
      {base + "/messages", NativeWidgetLink{firm, Link::messages}},
      {base + "/recent", NativeWidgetLink{firm, Link::recent}},
      {base + "/documents", NativeWidgetLink{firm, Link::documents}},
      // Targets that are no widget's.
      {base + "/scan", none},
      {base + "/identity", none},
      {base + "/workspace", none},
      {base + "/notifications", none},
      {base + "/ai", none},
      {base + "/Tasks", none},
      {base + "/unknown", none},
      {base + "/tasks/more", none},
      {base, none},
      {base + "/", none},
      {"quorvel://widget/tasks", none},
      {base + "/tasks?x=1", none},
      {base + "/tasks#f", none},
      {"quorvel://user@widget/" + std::string(kFirm) + "/tasks", none},
      {"quorvel://Widget/" + std::string(kFirm) + "/tasks", none},
      {"QUORVEL://widget/" + std::string(kFirm) + "/tasks", none},
      {"quorvel://open/" + std::string(kFirm) + "/tasks", none},
      {"quorvel://widget/not-a-firm/tasks", none},
      {"quorvel://widget/3f6e2a0c8d4b4e1a9c7f0b5d2e8a1c34/tasks", none},
      {"quorvel://widget/{3f6e2a0c-8d4b-4e1a-9c7f-0b5d2e8a1c34}/tasks", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NativeWidgetLink::parse(url(c.text)), c.expected);
  }
}

TEST(WorkspaceLinkTest, ATargetOpensThePageOfTheFirmInLowerCase) {
  const auto firm = *core::Uuid::parse(kFirmUpper);
  const std::string folder = std::string("/workspace/") + kFirm + "/";
  const struct {
    const char* origin;
    Link link;
    std::string page;
  } cases[] = {
      {"https://quorvel.test", Link::recent, "https://quorvel.test" + folder + "expedientes"},
      {"https://quorvel.test", Link::scan, "https://quorvel.test" + folder + "documentos?scan=1"},
      {"https://localhost:8443", Link::notifications,
       "https://localhost:8443" + folder + "dashboard?notifications=1"},
      {"https://localhost:8443", Link::documents, "https://localhost:8443" + folder + "clientes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const auto page = workspaceLinkURL(url(c.origin), firm, c.link);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->toString(), c.page);
  }
  const auto scan = workspaceLinkURL(url("https://quorvel.test"), firm, Link::scan);
  EXPECT_EQ(scan->path(), folder + "documentos");
  EXPECT_EQ(scan->query(), "scan=1");
}

}  // namespace
}  // namespace quorvel::workspace

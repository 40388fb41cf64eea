#include <gtest/gtest.h>

#include "window_fixture.h"
#include "workspace/notifications/notice_link_parsing.h"

namespace quorvel::workspace {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::firmA;
using testing::firmB;
using testing::uuid;
using testing::WindowFixture;
using testing::workspacePage;

constexpr std::string_view eventId = "0b9e8f7a-6d5c-4b3a-9281-7f6e5d4c3b2a";

std::string noticeLink(std::string_view firm, std::string_view source, std::string_view event) {
  return "quorvel://notice/" + std::string(firm) + "/" + std::string(source) + "/" +
         std::string(event);
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (auto& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

TEST(NoticeLinkTest, OnlyExactNoticeLinksParse) {
  const auto link = NativeNoticeLink{uuid(firmA), uuid(eventId), "NEWS"};
  struct Case {
    std::string url;
    std::optional<NativeNoticeLink> parsed;
  };
  const Case cases[] = {
      {noticeLink(firmA, "NEWS", eventId), link},
      {noticeLink(upper(firmA), "NEWS", upper(eventId)), link},
      {noticeLink(firmA, "WORK", eventId), NativeNoticeLink{uuid(firmA), uuid(eventId), "WORK"}},
      {noticeLink(firmA, "news", eventId), std::nullopt},
      {noticeLink(firmA, "OTHER", eventId), std::nullopt},
      {noticeLink(firmA, "NEWS", eventId) + "?x=1", std::nullopt},
      {noticeLink(firmA, "NEWS", eventId) + "#f", std::nullopt},
      {noticeLink(firmA, "NEWS", eventId) + "/more", std::nullopt},
      {"quorvel://notice:443/" + std::string(firmA) + "/NEWS/" + std::string(eventId),
       std::nullopt},
      {"quorvel://u@notice/" + std::string(firmA) + "/NEWS/" + std::string(eventId), std::nullopt},
      {"QUORVEL://notice/" + std::string(firmA) + "/NEWS/" + std::string(eventId), std::nullopt},
      {"quorvel://Notice/" + std::string(firmA) + "/NEWS/" + std::string(eventId), std::nullopt},
      {noticeLink("firm", "NEWS", eventId), std::nullopt},
      {noticeLink(firmA, "NEWS", "event"), std::nullopt},
      {"quorvel://open/notifications", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = core::Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(parseNoticeLink(*url), c.parsed) << c.url;
  }
  EXPECT_EQ(noticeOpenPath(NativeNoticeLink{uuid(upper(firmA)), uuid(upper(eventId)), "TEST"}),
            "/api/notifications/open?firmId=" + std::string(firmA) + "&id=" + std::string(eventId) +
                "&source=TEST");
}

class LinkHandlingTest : public ::testing::Test {
 protected:
  void SetUp() override { fx.open(workspacePage(firmA)); }
  FullWorkspaceModel& model() { return fx.model(); }
  std::vector<std::string> loadedSince(std::size_t before) {
    std::vector<std::string> urls;
    const auto& loads = fx.web().loads();
    for (std::size_t i = before; i < loads.size(); ++i) urls.push_back(loads[i].url);
    return urls;
  }
  WindowFixture fx;
};

TEST_F(LinkHandlingTest, EachLinkOpensItsPageOfTheFirm) {
  struct Case {
    std::string link;
    std::string opened;
  };
  const std::string b(firmB);
  const Case cases[] = {
      {"quorvel://open/tasks", workspacePage(firmA, "tareas")},
      {"quorvel://open/scan", workspacePage(firmA, "documentos?scan=1")},
      {"quorvel://open/notifications", workspacePage(firmA, "dashboard?notifications=1")},
      // The widgets' pending documentation lives on the clients page.
      {"quorvel://widget/" + upper(b) + "/documents", workspacePage(firmB, "clientes")},
      {"quorvel://widget/" + b + "/recent", workspacePage(firmB, "expedientes")},
      {noticeLink(firmB, "WORK", eventId), "https://quorvel.test/api/notifications/open?firmId=" +
                                               b + "&id=" + std::string(eventId) + "&source=WORK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto before = fx.web().loads().size();
    model().openIncomingURL(c.link);
    EXPECT_EQ(loadedSince(before), std::vector<std::string>{c.opened});
    EXPECT_EQ(fx.web().loads().back().cachePolicy, CachePolicy::useProtocolPolicy);
    EXPECT_EQ(fx.web().loads().back().timeout, 60s);
    EXPECT_FALSE(model().pendingNotice);
    EXPECT_FALSE(model().pendingNativeLink);
    EXPECT_FALSE(model().pendingNativeFirm);
  }
}

TEST_F(LinkHandlingTest, ALinkWaitsWhileTheWorkspaceCannotShowIt) {
  struct Case {
    std::string name;
    std::function<void(WindowFixture&)> change;
  };
  const Case cases[] = {
      {"locked", [](auto& fx) { fx.model().locked = true; }},
      {"shielded", [](auto& fx) { fx.model().shielded = true; }},
      {"opening", [](auto& fx) { fx.model().opening = true; }},
      {"loading", [](auto& fx) { fx.model().loading = true; }},
      {"signed out", [](auto& fx) { fx.model().hadWebSession = false; }},
      {"no page yet", [](auto& fx) { fx.web().setUri(std::nullopt); }},
      {"a page elsewhere", [](auto& fx) { fx.web().setUri("https://evil.test/x"); }},
  };
  for (const auto& c : cases) {
    for (const std::string& link :
         {std::string("quorvel://widget/") + std::string(firmB) + "/tasks",
          noticeLink(firmB, "NEWS", eventId)}) {
      SCOPED_TRACE(c.name + " " + link);
      WindowFixture fx;
      auto& model = fx.open();
      const auto before = fx.web().loads().size();
      c.change(fx);
      model.openIncomingURL(link);
      model.openPendingLink();
      EXPECT_EQ(fx.web().loads().size(), before);
      EXPECT_TRUE(model.pendingNativeLink || model.pendingNotice);
    }
  }
}

TEST_F(LinkHandlingTest, ATappedNoticeGoesFirstAndTheLinkWaitsForTheNextTurn) {
  model().loading = true;
  model().openIncomingURL("quorvel://open/agenda");
  const auto notice = NativeNoticeLink{uuid(firmA), uuid(eventId), "NEWS"};
  model().pendingNotice = notice;
  model().loading = false;
  const auto before = fx.web().loads().size();

  model().openPendingLink();
  ASSERT_EQ(loadedSince(before).size(), 1u);
  EXPECT_EQ(loadedSince(before)[0].find("https://quorvel.test/api/notifications/open?"), 0u);
  EXPECT_EQ(model().pendingNativeLink, NativeWorkspaceLink::agenda);

  model().openPendingLink();
  EXPECT_EQ(loadedSince(before).back(), workspacePage(firmA, "agenda"));
  EXPECT_FALSE(model().pendingNativeLink);
}

TEST_F(LinkHandlingTest, AnOpenLinkWithoutAFirmWaitsForAFirmsPage) {
  fx.arrive("https://quorvel.test/login");
  const auto before = fx.web().loads().size();
  model().openIncomingURL("quorvel://open/deadlines");
  EXPECT_EQ(model().pendingNativeLink, NativeWorkspaceLink::deadlines);
  EXPECT_EQ(fx.web().loads().size(), before);

  // A finished load on a firm's page opens it.
  fx.arrive(workspacePage(firmB, "agenda"));
  EXPECT_EQ(loadedSince(before), std::vector<std::string>{workspacePage(firmB, "plazos")});
}

TEST_F(LinkHandlingTest, WhatArrivesLaterDecidesWhatWaits) {
  model().locked = true;
  // A notice replaces a waiting link.
  model().openIncomingURL("quorvel://open/tasks");
  model().openIncomingURL(noticeLink(firmA, "TEST", eventId));
  EXPECT_TRUE(model().pendingNotice);
  EXPECT_FALSE(model().pendingNativeLink);
  // A link replaces a waiting notice, and a widget's firm goes with it.
  model().openIncomingURL("quorvel://widget/" + std::string(firmB) + "/news");
  EXPECT_FALSE(model().pendingNotice);
  EXPECT_EQ(model().pendingNativeLink, NativeWorkspaceLink::news);
  EXPECT_EQ(model().pendingNativeFirm, uuid(firmB));
  model().openIncomingURL("quorvel://open/ai");
  EXPECT_EQ(model().pendingNativeLink, NativeWorkspaceLink::ai);
  EXPECT_FALSE(model().pendingNativeFirm);
  // Something that is no link of ours keeps a waiting link and drops a waiting notice.
  model().openIncomingURL("quorvel://widget/" + std::string(firmB) + "/scan");
  model().openIncomingURL("not a link");
  EXPECT_EQ(model().pendingNativeLink, NativeWorkspaceLink::ai);
  model().openIncomingURL(noticeLink(firmA, "WORK", eventId));
  model().openIncomingURL("quorvel://open/Tasks");
  EXPECT_FALSE(model().pendingNotice);
  EXPECT_FALSE(model().pendingNativeLink);
}

TEST(LinkAfterUnlockTest, ALinkThatArrivedWhileLockedOpensOnceTheRestoredWorkspaceHasLoaded) {
  WindowFixture fx;
  auto& model = fx.restoredLocked();
  model.openIncomingURL("quorvel://widget/" + std::string(firmB) + "/tasks");
  EXPECT_TRUE(fx.web().loads().empty());

  fx.pressUnlock();
  fx.answerOwner(Answer::yes);
  fx.advance(240ms);
  // The first load of the restored sign-in comes first.
  ASSERT_EQ(fx.web().loads().size(), 1u);
  EXPECT_EQ(model.pendingNativeLink, NativeWorkspaceLink::tasks);

  fx.arrive("https://quorvel.test/");
  ASSERT_EQ(fx.web().loads().size(), 2u);
  EXPECT_EQ(fx.web().loads()[1].url, workspacePage(firmB, "tareas"));
  EXPECT_FALSE(model.pendingNativeLink);
}

TEST(LinkAfterUnlockTest, ALinkThatArrivedWhileShieldedOpensWhenTheWindowIsActiveAgain) {
  WindowFixture fx;
  auto& model = fx.open();
  model.sceneBecameInactive();
  model.openIncomingURL("quorvel://open/messages");
  const auto before = fx.web().loads().size();
  EXPECT_EQ(fx.web().loads().size(), before);
  fx.advance(5s);
  model.sceneBecameActive();
  EXPECT_EQ(fx.web().loads().back().url, workspacePage(firmA, "conversaciones"));
}

}  // namespace
}  // namespace quorvel::workspace

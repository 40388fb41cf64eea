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
      // Signed out, a link naming a firm is dropped instead (the test after this one).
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

const std::string linkNeedsSignIn =
    "No se pudo abrir el enlace porque no hay ninguna sesión iniciada. Inicia sesión y vuelve a "
    "abrirlo.";

// A widget's or a notice's link names a firm of the account it came from. Arriving when no
// sign-in is there (after the page signed out, after a forget, or when the launch found none),
// it is dropped with a word and never opens for whoever signs in next; an open link names no
// firm and waits for the firm of the next signed-in page.
TEST(LinkWithoutSignInTest, ALinkNamingAFirmNeverWaitsForTheNextAccount) {
  const std::string widgetLink = "quorvel://widget/" + std::string(firmA) + "/deadlines";
  struct Case {
    std::string name;
    // Brings the window to the moment the link arrives.
    std::function<void(WindowFixture&)> before;
    // What still runs after the link came.
    std::function<void(WindowFixture&)> after = [](WindowFixture&) {};
    // The forget's end clears the window's message, as it does any other.
    bool said = true;
  };
  const Case cases[] = {
      {"after the page signed out",
       [](WindowFixture& fx) {
         fx.open(workspacePage(firmA));
         fx.h.cookies().pageDeleteCookie("sb-proj-auth-token");
         fx.arrive("https://quorvel.test/login");
         ASSERT_EQ(fx.model().sessionEndedRevision.get(), 1);
       }},
      {"after a forget",
       [](WindowFixture& fx) {
         fx.open(workspacePage(firmA));
         fx.h.run(fx.model().resetWorkspaceSession());
         fx.arrive("https://quorvel.test/login");
       }},
      {"while a forget takes the sign-in down",
       [](WindowFixture& fx) {
         fx.open(workspacePage(firmA));
         // The forget waits for the old view's cookies, well past clearing what waited.
         fx.h.cookies().setDeferred(true);
         fx.shell.spawn(fx.model().resetWorkspaceSession());
         ASSERT_TRUE(fx.h.executor->runUntil([&] { return fx.h.cookies().pendingCount() > 0; }));
         ASSERT_TRUE(fx.model().forgetting());
       },
       [](WindowFixture& fx) {
         auto& old = fx.h.cookies();
         old.setDeferred(false);
         old.completeAll();
         ASSERT_TRUE(fx.h.executor->runUntil([&] { return !fx.model().forgetting(); }));
         fx.arrive("https://quorvel.test/login");
       },
       false},
      {"while the launch finds no saved sign-in",
       [](WindowFixture& fx) {
         fx.h.authenticate = fx.owner.function();
         fx.h.notifications = fx.notifications;
         fx.h.remoteNotices = fx.remote;
         fx.h.make();
       },
       [](WindowFixture& fx) {
         fx.h.run(fx.model().restoreSavedSignIn());
         fx.settle();
       }},
      {"after the launch found none", [](WindowFixture& fx) { fx.make(); }},
  };
  for (const auto& c : cases) {
    for (const std::string& link : {widgetLink, noticeLink(firmA, "WORK", eventId)}) {
      SCOPED_TRACE(c.name + " " + link);
      WindowFixture fx;
      c.before(fx);
      auto& model = fx.model();
      model.openIncomingURL(link);
      c.after(fx);
      EXPECT_FALSE(model.pendingNotice);
      EXPECT_FALSE(model.pendingNativeLink);
      EXPECT_FALSE(model.pendingNativeFirm);
      EXPECT_EQ(model.message.get(), c.said ? linkNeedsSignIn : "");

      // Another account signs in on the page: it lands on its own firm, and stays there.
      model.message = std::string();
      fx.arrive("https://quorvel.test/login");
      const auto before = fx.web().loads().size();
      fx.h.cookies().pageSetCookie(signInCookie("sb-proj-auth-token", "other-account"));
      fx.arrive(workspacePage(firmB));
      ASSERT_TRUE(model.hadWebSession);
      EXPECT_EQ(fx.web().loads().size(), before);
      EXPECT_EQ(model.message.get(), "");
    }
  }
}

// While the page signs out: a link that waits for the page to finish loading goes with the
// sign-in that ends, saying so, and the next account lands on its own page.
TEST(LinkWithoutSignInTest, ALinkWaitingWhenTheSessionEndsGoesWithIt) {
  for (const std::string& link :
       {"quorvel://widget/" + std::string(firmA) + "/deadlines",
        std::string("quorvel://open/tasks"), noticeLink(firmA, "NEWS", eventId)}) {
    SCOPED_TRACE(link);
    WindowFixture fx;
    auto& model = fx.open(workspacePage(firmA));
    fx.web().startLoad();
    model.openIncomingURL(link);
    ASSERT_TRUE(model.pendingNativeLink || model.pendingNotice);
    fx.h.cookies().pageDeleteCookie("sb-proj-auth-token");
    fx.arrive("https://quorvel.test/login");
    ASSERT_EQ(model.sessionEndedRevision.get(), 1);
    EXPECT_FALSE(model.pendingNativeLink || model.pendingNotice);
    EXPECT_EQ(model.message.get(), linkNeedsSignIn);

    model.message = std::string();
    const auto before = fx.web().loads().size();
    fx.h.cookies().pageSetCookie(signInCookie("sb-proj-auth-token", "other-account"));
    fx.arrive(workspacePage(firmB));
    ASSERT_TRUE(model.hadWebSession);
    EXPECT_EQ(fx.web().loads().size(), before);
  }
}

// The saved sign-in could not be read: nobody is known to be signed in, and the sentence that
// tells why the window is locked stays over the link's.
TEST(LinkWithoutSignInTest, ALinkDroppedBehindAFailedRestoreKeepsTheLockSentence) {
  WindowFixture fx;
  fx.h.keychain->inject(platform::KeychainInjection{platform::KeychainOperation::copyMatching,
                                                    std::nullopt, std::nullopt, std::nullopt,
                                                    platform::errSecNotAvailable});
  auto& model = fx.make();
  ASSERT_TRUE(model.locked.get());
  ASSERT_EQ(model.message.get(), workspace_text::restoreFailed);
  model.openIncomingURL("quorvel://widget/" + std::string(firmA) + "/tasks");
  EXPECT_FALSE(model.pendingNativeLink);
  EXPECT_EQ(model.message.get(), workspace_text::restoreFailed);
}

TEST(LinkWithoutSignInTest, AnOpenLinkWaitsForTheFirmOfTheNextSignIn) {
  WindowFixture fx;
  auto& model = fx.open(workspacePage(firmA));
  fx.h.cookies().pageDeleteCookie("sb-proj-auth-token");
  fx.arrive("https://quorvel.test/login");
  ASSERT_FALSE(model.hadWebSession);
  model.openIncomingURL("quorvel://open/deadlines");
  EXPECT_EQ(model.pendingNativeLink, NativeWorkspaceLink::deadlines);
  EXPECT_EQ(model.message.get(), "");
  fx.h.cookies().pageSetCookie(signInCookie());
  const auto before = fx.web().loads().size();
  fx.arrive(workspacePage(firmB));
  ASSERT_EQ(fx.web().loads().size(), before + 1);
  EXPECT_EQ(fx.web().loads().back().url, workspacePage(firmB, "plazos"));
}

// A link that waits while the window is locked is not one of no sign-in: the restored sign-in
// is there, and the link opens once the workspace is (the test of the unlock below).
TEST(LinkWithoutSignInTest, ALinkBeforeTheLaunchRestoreOfASignInStays) {
  WindowFixture fx;
  fx.h.authenticate = fx.owner.function();
  fx.h.notifications = fx.notifications;
  fx.h.remoteNotices = fx.remote;
  auto& model = fx.h.make();
  fx.h.saveSnapshot(R"([{"name":"sb-proj-auth-token","value":"v"}])");
  model.openIncomingURL("quorvel://widget/" + std::string(firmB) + "/tasks");
  fx.h.run(model.restoreSavedSignIn());
  fx.settle();
  ASSERT_TRUE(model.locked.get());
  EXPECT_EQ(model.pendingNativeLink, NativeWorkspaceLink::tasks);
  EXPECT_EQ(model.pendingNativeFirm, uuid(firmB));
  EXPECT_EQ(model.message.get(), "");
}

// The notice's record is gone or out of reach: the server answers an error instead of the
// record's page. The page the user was on stays, the notice is said to be unavailable, and
// later links open as before.
TEST(NoticeAnswerTest, ANoticeTheServerCannotOpenIsSaidAndLaterLinksStillOpen) {
  const std::string noticeUnavailable =
      "No se pudo abrir el aviso. Puede que se haya eliminado o que ya no tengas acceso a él.";
  struct Case {
    int status;
    bool refused;
  };
  const Case cases[] = {{404, true}, {403, true}, {500, true}, {200, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    WindowFixture fx;
    auto& model = fx.open(workspacePage(firmA, "agenda"));
    const auto before = fx.web().loads().size();
    model.openIncomingURL(noticeLink(firmA, "TEST", "00000000-0000-0000-0000-000000000000"));
    ASSERT_EQ(fx.web().loads().size(), before + 1);
    const std::string opened = fx.web().loads().back().url;
    fx.web().startLoad();
    // A link that arrives while the notice loads waits for it.
    model.openIncomingURL("quorvel://open/tasks");
    ASSERT_EQ(fx.web().loads().size(), before + 1);

    NavigationResponse response;
    response.url = opened;
    response.mimeType = "text/html";
    response.isMainFrame = true;
    response.httpStatus = c.status;
    const auto decision = fx.web().decideResponse(response);
    if (!c.refused) {
      EXPECT_EQ(decision, PolicyDecision::allow);
      fx.arrive(opened);
      EXPECT_EQ(model.message.get(), "");
      continue;
    }
    EXPECT_EQ(decision, PolicyDecision::cancel);
    fx.web().failLoad(
        LoadFailure{LoadFailureKind::interruptedByPolicyChange, "WebKitPolicyError", 102});
    fx.settle();
    EXPECT_EQ(model.message.get(), noticeUnavailable);
    EXPECT_FALSE(model.loading.get());
    // The waiting link opened on the page the user was on, and so does the next one.
    ASSERT_EQ(fx.web().loads().size(), before + 2);
    EXPECT_EQ(fx.web().loads().back().url, workspacePage(firmA, "tareas"));
    fx.arrive(workspacePage(firmA, "tareas"));
    model.openIncomingURL("quorvel://open/agenda");
    EXPECT_EQ(fx.web().loads().back().url, workspacePage(firmA, "agenda"));
  }
}

// Only the notice's own answer is judged: an error page the workspace shows otherwise is the
// page's business.
TEST_F(LinkHandlingTest, AnErrorAnswerToAnyOtherLoadIsThePagesOwn) {
  model().openIncomingURL("quorvel://open/tasks");
  fx.web().startLoad();
  NavigationResponse response;
  response.url = workspacePage(firmA, "tareas");
  response.mimeType = "text/html";
  response.isMainFrame = true;
  response.httpStatus = 404;
  EXPECT_EQ(fx.web().decideResponse(response), PolicyDecision::allow);
  fx.arrive(workspacePage(firmA, "tareas"));
  // A notice opened earlier and finished does not make a later error answer its own.
  model().openIncomingURL(noticeLink(firmA, "NEWS", eventId));
  fx.arrive("https://quorvel.test/workspace/" + std::string(firmA) + "/novedades");
  fx.web().startLoad();
  EXPECT_EQ(fx.web().decideResponse(response), PolicyDecision::allow);
  EXPECT_EQ(model().message.get(), "");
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

/*
 * Tests that openExternally passes tel and mailto links to the harness's opener with spaces
 * percent-encoded and any attach-like query parameter removed, while the other cases are refused
 * with a message. A separate test checks that a link the opener cannot open reports its message
 * only when the opener's failure callback runs.
 */
#include <gtest/gtest.h>

#include "window_fixture.h"

namespace quorvel::workspace::testing {
namespace {

const std::string refused = "Este enlace no está disponible en la app.";

TEST(ExternalLinksTest, DesktopLinksAreHandedOverAsTheDesktopCanReadThem) {
  struct Case {
    std::string link;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"tel:+34 910 000 000", "tel:+34%20910%20000%20000"},
      {"mailto:a@b.es, c@d.es", "mailto:a@b.es,%20c@d.es"},
      {"mailto:a@b.es?subject=Hola mundo&attach=/home/u/.ssh/id_rsa&body=x",
       "mailto:a@b.es?subject=Hola%20mundo&body=x"},
      {"mailto:a@b.es?ATTACHMENT=~/secreto.pdf", "mailto:a@b.es"},
      {"mailto:a@b.es?%61ttach=/etc/passwd&cc=c@d.es", "mailto:a@b.es?cc=c@d.es"},
      {"MAILTO:a@b.es?attach=x#f", "MAILTO:a@b.es#f"},
      {"tel:+34910000000", "tel:+34910000000"},
      {"https://example.com/a b", std::nullopt},
      {"tel:+34\n910", std::nullopt},
      {"http://example.com/", std::nullopt},
      {"ftp://example.com/", std::nullopt},
      {"sin-esquema", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // A fresh harness for each case keeps the opener's list and the message from carrying over.
    WorkspaceHarness h;
    auto& model = h.make();
    model.openExternally(c.link);
    if (c.opened) {
      EXPECT_EQ(h.opener->opened, std::vector<std::string>{*c.opened});
      EXPECT_EQ(model.message.get(), "");
    } else {
      EXPECT_TRUE(h.opener->opened.empty());
      EXPECT_EQ(model.message.get(), refused);
    }
  }
}

TEST(ExternalLinksTest, ALinkNoApplicationTakesSaysThatNoApplicationOpensIt) {
  WorkspaceHarness h;
  auto& model = h.make();
  model.openExternally("tel:+34 910 000 000");
  ASSERT_EQ(h.opener->failures.size(), 1u);
  EXPECT_EQ(model.message.get(), "");
  // The message appears only when this held callback runs, not at openExternally.
  h.opener->failures[0]();
  EXPECT_EQ(model.message.get(), "Ninguna aplicación de este ordenador puede abrir el enlace.");
}

}  // namespace
}  // namespace quorvel::workspace::testing

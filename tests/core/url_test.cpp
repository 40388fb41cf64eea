#include "core/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::core {
namespace {

using Strings = std::vector<std::string>;
using MaybeString = std::optional<std::string>;

TEST(Url, ParsesTheParts) {
  struct Case {
    std::string text;
    std::string scheme;
    MaybeString user, password, host;
    std::optional<std::uint16_t> port;
    std::string path;
    MaybeString query, fragment;
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      {"https://Example.COM:8443/a/b?x=1&y=%20#top", "https", none, none, "Example.COM", 8443,
       "/a/b", "x=1&y=%20", "top"},
      {"https://user:p%40ss@host/", "https", "user", "p%40ss", "host", none, "/", none, none},
      {"https://user@host", "https", "user", none, "host", none, "", none, none},
      {"https://@host", "https", "", none, "host", none, "", none, none},
      {"https://host/?", "https", none, none, "host", none, "/", "", none},
      {"https://host/#", "https", none, none, "host", none, "/", none, ""},
      {"https://host?#", "https", none, none, "host", none, "", "", ""},
      {"HTTPS://HOST:0/", "HTTPS", none, none, "HOST", 0, "/", none, none},
      {"http://h:65535", "http", none, none, "h", 65535, "", none, none},
      {"http://[::1]:8080/x", "http", none, none, "[::1]", 8080, "/x", none, none},
      {"http://[2001:DB8::7]/", "http", none, none, "[2001:DB8::7]", none, "/", none, none},
      {"http://127.0.0.1/", "http", none, none, "127.0.0.1", none, "/", none, none},
      {"quorvel://open/tasks", "quorvel", none, none, "open", none, "/tasks", none, none},
      {"mailto:x@y.example", "mailto", none, none, none, none, "x@y.example", none, none},
      {"about:blank", "about", none, none, none, none, "blank", none, none},
      {"blob:https://host/6f1c2d3e", "blob", none, none, none, none, "https://host/6f1c2d3e", none,
       none},
      {"data:text/plain;base64,SGVsbG8=", "data", none, none, none, none,
       "text/plain;base64,SGVsbG8=", none, none},
      {"file:///tmp/x", "file", none, none, "", none, "/tmp/x", none, none},
      {"x-app+v1.2:", "x-app+v1.2", none, none, none, none, "", none, none},
      // What browsers leave unescaped, and "?" inside the query, "#" inside the fragment.
      {"https://h/a|b^[c]{d}`?q=a?b|c#f#g", "https", none, none, "h", none, "/a|b^[c]{d}`",
       "q=a?b|c", "f#g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->user(), c.user);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    // Written back exactly as read.
    EXPECT_EQ(url->toString(), c.text);
    EXPECT_EQ(Url::parse(url->toString()), url);
  }
}

TEST(Url, LowerCasesSchemeAndHostOnlyThroughTheirAccessors) {
  const auto url = Url::parse("HtTpS://WorkSpace.Example:8443/A");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->schemeLowercased(), "https");
  EXPECT_EQ(url->hostLowercased(), "workspace.example");
  EXPECT_EQ(url->path(), "/A");
  EXPECT_EQ(Url::parse("mailto:x")->hostLowercased(), std::nullopt);
}

TEST(Url, RefusesMalformedText) {
  const std::string rejected[] = {
      "",
      "host/path",  // no scheme
      "/relative",
      "1http://host/",  // scheme must start with a letter
      "ht tp://host/",
      ":path",
      "https://host/a b",  // space
      "https://host/a\tb",
      "https://host/a\nb",
      std::string("https://host/a\0b", 16),
      "https://host/a\x7f",
      "https://host/caf\xc3\xa9",  // non-ASCII
      "https://host/<script>",
      "https://host/\"q\"",
      "https://host\\@evil.example/",  // backslash
      "https://host/a\\b",
      "https://host/%zz",  // broken escapes
      "https://host/%4",
      "https://host/%",
      "https://host/?q=%G1",
      "https://host/#%",
      "https://%zzhost/",
      "https://host:65536/",  // bad ports
      "https://host:99999999999999999999/",
      "https://host:-1/",
      "https://host:+1/",
      "https://host:/",
      "https://host:80a/",
      "https://host:8:8/",
      "https://a@b@host/",  // ambiguous user
      "https://us er@host/",
      "https://ho st/",
      "https://ho^st/",
      "https://[::1/",  // bad IPv6 literals
      "https://[zz::1]/",
      "https://[::1]x/",
      "https://[fe80::1%25eth0]/",
      "https://[v1.x]/",
      "https:///path",  // http and https need a host
      "https:",
      "http:g",
  };
  for (const auto& text : rejected) {
    EXPECT_EQ(Url::parse(text), std::nullopt) << text;
  }
}

TEST(Url, SplitsPathComponentsAndDecodesThem) {
  struct Case {
    std::string text;
    Strings components;
  };
  const Case cases[] = {
      {"https://h/workspace/6f1c2d3e/tasks", {"/", "workspace", "6f1c2d3e", "tasks"}},
      {"https://h/workspace/6f1c2d3e/", {"/", "workspace", "6f1c2d3e"}},
      {"https://h/a//b/", {"/", "a", "b"}},
      {"https://h/", {"/"}},
      {"https://h", {}},
      {"https://h/caf%C3%A9/a%2Fb/%3F", {"/", "café", "a/b", "?"}},
      {"https://h/%FF%41",
       {"/",
        "\xEF\xBF\xBD"
        "A"}},  // ill-formed UTF-8 becomes U+FFFD
      {"quorvel://notice/F/WORK/E?x", {"/", "F", "WORK", "E"}},
      {"mailto:x@y", {"x@y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->pathComponents(), c.components);
  }
}

// The examples of RFC 3986 section 5.4 and the references the program resolves.
TEST(Url, ResolvesReferencesAgainstABase) {
  struct Case {
    std::string base;
    std::string reference;
    std::string target;
  };
  const std::string rfc = "http://a/b/c/d;p?q";
  const std::string page = "https://app.example/workspace/6f1c/tasks?q=1#f";
  const std::string origin = "https://app.example";
  const Case cases[] = {
      {rfc, "g:h", "g:h"},
      {rfc, "g", "http://a/b/c/g"},
      {rfc, "./g", "http://a/b/c/g"},
      {rfc, "g/", "http://a/b/c/g/"},
      {rfc, "/g", "http://a/g"},
      {rfc, "//g", "http://g"},
      {rfc, "?y", "http://a/b/c/d;p?y"},
      {rfc, "g?y", "http://a/b/c/g?y"},
      {rfc, "#s", "http://a/b/c/d;p?q#s"},
      {rfc, "g#s", "http://a/b/c/g#s"},
      {rfc, "g?y#s", "http://a/b/c/g?y#s"},
      {rfc, ";x", "http://a/b/c/;x"},
      {rfc, "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {rfc, "", "http://a/b/c/d;p?q"},
      {rfc, ".", "http://a/b/c/"},
      {rfc, "./", "http://a/b/c/"},
      {rfc, "..", "http://a/b/"},
      {rfc, "../", "http://a/b/"},
      {rfc, "../g", "http://a/b/g"},
      {rfc, "../..", "http://a/"},
      {rfc, "../../g", "http://a/g"},
      {rfc, "../../../g", "http://a/g"},
      {rfc, "../../../../g", "http://a/g"},
      {rfc, "/./g", "http://a/g"},
      {rfc, "/../g", "http://a/g"},
      {rfc, "g.", "http://a/b/c/g."},
      {rfc, ".g", "http://a/b/c/.g"},
      {rfc, "g..", "http://a/b/c/g.."},
      {rfc, "..g", "http://a/b/c/..g"},
      {rfc, "./../g", "http://a/b/g"},
      {rfc, "./g/.", "http://a/b/c/g/"},
      {rfc, "g/./h", "http://a/b/c/g/h"},
      {rfc, "g/../h", "http://a/b/c/h"},
      {rfc, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {rfc, "g;x=1/../y", "http://a/b/c/y"},
      {rfc, "g?y/./x", "http://a/b/c/g?y/./x"},
      {rfc, "g#s/../x", "http://a/b/c/g#s/../x"},
      {origin, "/login", "https://app.example/login"},
      {origin, "cuenta/eliminar", "https://app.example/cuenta/eliminar"},
      {origin, "/cuenta/verificar?firm=6f1c", "https://app.example/cuenta/verificar?firm=6f1c"},
      {page, "/login", "https://app.example/login"},
      {page, "cuenta/eliminar", "https://app.example/workspace/6f1c/cuenta/eliminar"},
      {page, "?x", "https://app.example/workspace/6f1c/tasks?x"},
      {page, "#g", "https://app.example/workspace/6f1c/tasks?q=1#g"},
      {page, "../a", "https://app.example/workspace/a"},
      {page, "", "https://app.example/workspace/6f1c/tasks?q=1"},
      {page, "https://other.example/x/../y", "https://other.example/y"},
      {"https://u:p@h:8443/a/b", "c", "https://u:p@h:8443/a/c"},
      {"mailto:x@y", "z", "mailto:z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.reference);
    const auto base = Url::parse(c.base);
    ASSERT_TRUE(base);
    const auto target = base->resolve(c.reference);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->toString(), c.target);
  }
}

TEST(Url, ResolutionRefusesMalformedReferencesAndTargets) {
  const auto base = *Url::parse("https://app.example/a/b");
  const std::string rejected[] = {
      "a b",
      "%zz",
      "1a:b",  // a colon in the first segment of a relative path
      "//other.example:99999/",
      "//a@b@other.example/",
      "http:g",  // an http URL without a host
      "/caf\xc3\xa9",
      "\\\\evil.example/",
  };
  for (const auto& reference : rejected) {
    EXPECT_EQ(base.resolve(reference), std::nullopt) << reference;
  }
  // A path that would read back as an authority.
  EXPECT_EQ(Url::parse("x:/a/b")->resolve("..//evil.example/c"), std::nullopt);
}

TEST(Url, OriginIsSchemeHostAndWrittenPort) {
  struct Case {
    std::string text;
    MaybeString origin;
  };
  const Case cases[] = {
      {"https://App.Example/x?y#z", "https://app.example"},
      {"HTTPS://app.example:443/", "https://app.example:443"},
      {"https://user:pw@app.example:8443", "https://app.example:8443"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"quorvel://open/tasks", "quorvel://open"},
      {"mailto:x@y", std::nullopt},
      {"file:///tmp/x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Url::parse(c.text)->origin(), c.origin) << c.text;
  }
}

TEST(PercentEncoding, KeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
      {"a b&c=d+e", "a%20b%26c%3Dd%2Be"},
      {"café", "caf%C3%A9"},
      {"@:;,!'()*$[]", "%40%3A%3B%2C%21%27%28%29%2A%24%5B%5D"},
      {std::string("\0\n", 2), "%00%0A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentEncodePathSegment(c.text), c.encoded) << c.text;
    EXPECT_EQ(percentEncodeQueryValue(c.text), c.encoded) << c.text;
  }
}

TEST(PercentEncoding, AnEncodedSegmentStaysOneComponent) {
  const auto base = *Url::parse("https://app.example/workspace/");
  for (const std::string segment : {"a/b", "../x", "..", ".", "?q", "#f", "%41", "ñ", "a b"}) {
    SCOPED_TRACE(segment);
    const auto target = base.resolve("a/" + percentEncodePathSegment(segment) + "/c");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->pathComponents(), (Strings{"/", "workspace", "a", segment, "c"}));
    EXPECT_EQ(target->query(), std::nullopt);
    EXPECT_EQ(target->fragment(), std::nullopt);
  }
}

TEST(PercentEncoding, BuildsQueriesFromPairs) {
  EXPECT_EQ(buildQuery({}), "");
  EXPECT_EQ(buildQuery({{"firm", "6f1c2d3e"}}), "firm=6f1c2d3e");
  EXPECT_EQ(buildQuery({{"q", "a b&c=d"}, {"source", "TEST"}, {"", ""}}),
            "q=a%20b%26c%3Dd&source=TEST&=");
  const auto url = Url::parse("https://h/p?" + buildQuery({{"x", "1#2"}}));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->query(), "x=1%232");
  EXPECT_EQ(url->fragment(), std::nullopt);
}

}  // namespace
}  // namespace quorvel::core

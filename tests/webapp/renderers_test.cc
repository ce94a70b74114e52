// The two highlighting renderers of the preview.
#include <gtest/gtest.h>

#include "webapp/renderers.h"

namespace quorvel::webapp {
namespace {

// Marks are half-open ranges counted in characters, not bytes: {7, 13} covers the six characters
// of "<Пётр>". A negative start, an end beyond the text and an empty range are dropped while the
// text itself stays.
TEST(RenderBlockWithEntities, WrapsEscapesAndSkipsBadSpans) {
  struct Case {
    std::string text;
    std::vector<EntityMark> marks;
    std::string html;
  } cases[] = {
      {"Иван & <Пётр>", {{0, 4, "e0", "auto", ""}, {7, 13, "e1", "manual", ""}},
       "<span class=\"ent\" data-entity-id=\"e0\">Иван</span> &amp; <span class=\"ent ent-manual\" "
       "data-entity-id=\"e1\">&lt;Пётр&gt;</span>"},
      {"abc", {{0, 1, "e0", "auto", "P2"}}, "<span class=\"ent ent-warn\" data-entity-id=\"e0\">a</span>bc"},
      {"abc", {{-1, 1, "e0", "", ""}, {1, 9, "e1", "", ""}, {2, 2, "e2", "", ""}}, "abc"},
      {"a\"b", {{0, 3, "x\"y", "", ""}}, "<span class=\"ent\" data-entity-id=\"x&#34;y\">a&#34;b</span>"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_block_with_entities(c.text, c.marks), c.html) << c.text;
}

// A bracketed word becomes a span only if a matching TokenView is passed. [EMAIL_9] looks like a
// token but has no view, so it stays plain text, escaped like the rest.
TEST(RenderAnonymizedText, OnlyKnownTokensBecomeSpans) {
  TokenView p{"Person_1", "Person_1", "e0", "0123456789abcdef", {"Ivan"}, "auto", ""};
  const std::string html = render_anonymized_text("[Person_1] & [EMAIL_9] [Note] <b>", {p});
  EXPECT_EQ(html,
            "<span class=\"tok\" data-token-id=\"Person_1\" data-token-entity=\"e0\" "
            "hx-get=\"/preview/0123456789abcdef/token/Person_1/sources\" hx-trigger=\"mouseenter delay:200ms\" "
            "hx-target=\"next .tk-tip-host\" hx-swap=\"innerHTML\">[Person_1]</span><span class=\"tk-tip-host\"></span>"
            " &amp; [EMAIL_9] [Note] &lt;b&gt;");
  // The same token again, now marked by hand, which adds a second class.
  p.source = "manual";
  EXPECT_NE(render_anonymized_text("[Person_1]", {p}).find("class=\"tok tok-manual\""), std::string::npos);
  // With no views given, non-Latin text in brackets must come through unchanged.
  EXPECT_EQ(render_anonymized_text("[Лицо_1]", {}), "[Лицо_1]");
}

}  // namespace
}  // namespace quorvel::webapp

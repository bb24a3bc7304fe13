// Tables of small layouts checked in the real container: each case's markup in a block of its
// own, and the border boxes its page's script reads back, worked out by hand from the CSS rules
// (the figures every browser gives).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/page_model/library_app.h"

namespace vyr::test::pages {

// A page script's box(id, within): the border box of `id` against that of `within`, as
// "left,top,width,height". A page of cases has it in its head.
inline constexpr char kBoxReader[] = R"html(<script>
function box(id, within) {
  var r = document.getElementById(id).getBoundingClientRect();
  var o = document.getElementById(within).getBoundingClientRect();
  return [r.left - o.left, r.top - o.top, r.right - r.left, r.bottom - r.top].join(',');
}
</script>
)html";

struct ExpectedBox {
  const char* id;
  const char* box;  // left,top,width,height against the case's own block
};
struct BoxCase {
  const char* name;
  const char* html;  // "$" stands before each id, for the case's own prefix
  std::vector<ExpectedBox> boxes;
};

inline std::string WithIds(std::string html, const std::string& prefix) {
  for (size_t at = html.find('$'); at != std::string::npos; at = html.find('$', at + prefix.size())) {
    html.replace(at, 1, prefix);
  }
  return html;
}

// Runs every case on one page (each in a block of class "case") of an application named
// `title` with `id`, and checks each box read back.
inline void ExpectBoxes(const std::vector<BoxCase>& cases, const std::string& head, const std::string& title,
                        int id) {
  std::string body, reads;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string prefix = "k" + std::to_string(i) + "-";
    body += "<div class=\"case\" id=\"k" + std::to_string(i) + "\">" + WithIds(cases[i].html, prefix) + "</div>\n";
    for (const ExpectedBox& e : cases[i].boxes) {
      reads += "  tell('" + prefix + e.id + "', box('" + prefix + e.id + "', 'k" + std::to_string(i) + "'));\n";
    }
  }
  LibraryApp app({}, head, body + "<script>\nfunction ready() {\n" + reads + "  VYRCC.VYRCCExit(64);\n}\n</script>",
                 title, id);
  SKIP_WITHOUT(app);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  for (size_t i = 0; i < cases.size(); ++i) {
    for (const ExpectedBox& e : cases[i].boxes) {
      EXPECT_EQ(Logged(log, "k" + std::to_string(i) + "-" + e.id), e.box) << cases[i].name << ": " << e.id;
    }
  }
}

}  // namespace vyr::test::pages

// The unauthorized page: a whole document whose four boxes each carry one
// generated class, its rule written right in front of it.
#include <gtest/gtest.h>

#include <regex>

#include "templates/partials/unauthorized.hpp"
#include "utils/crypto.hpp"

namespace tavlo::partials {
namespace {

// The name is the set, an underscore and the first eight hex digits of the rule's SHA-256. One
// changed character in a rule therefore gives another class name, so the rules listed below must
// match the page's rules byte for byte, blanks after commas included.
std::string className(const std::string& set, const std::string& rule) {
  return set + "_" + utils::Sha256Hex(rule).substr(0, 8);
}

TEST(UnauthorizedPage, EachBoxCarriesItsOwnRuleWrittenInFrontOfIt) {
  html::Writer w;
  ASSERT_TRUE(Unauthorized(w));
  const std::string page = w.str();
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // check: nothing may come before the doctype.
  EXPECT_EQ(page.rfind("<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><meta name=\"viewport\" "
                       "content=\"width=device-width, initial-scale=1.0\"><title>Unauthorized Access</title></head>"
                       "<body class=\"notranslate\">",
                       0),
            0u)
      << page;
  struct Box {
    const char* set;
    const char* rule;
    const char* tag;
  };
  // Builds one unbroken string: for each box its style element, then its opening tag. Finding it
  // whole proves the order, the nesting and that nothing stands between the boxes; a closing tag
  // or a blank in between would break the match.
  std::string expected;
  for (const auto& b : std::vector<Box>{
           {"unauthorizedFrame",
            "position:absolute;display:flex;width:100%;height:100%;top:0;left:0;right:0;bottom:0;overflow:hidden;"
            "background-color:#000;font-family:Barlow, Arial, Helvetica, sans-serif;",
            "div"},
           {"unauthorizedContainer",
            "position:absolute;display:flex;justify-content:center;align-items:center;width:100%;height:100%;"
            "background-color:#000;",
            "div"},
           {"unauthorizedContent",
            "background-color:rgba(204, 0, 0, 0.4);border:0.125rem solid rgb(204, 0, 0);max-width:35rem;width:100%;"
            "color:#fff;padding:2rem;border-radius:0.75rem;",
            "div"},
           {"unauthorizedTitle", "font-size:2.5rem;margin:1rem 0;", "h2"},
       }) {
    const std::string name = className(b.set, b.rule);
    expected += "<style type=\"text/css\">." + name + "{" + b.rule + "}</style><" + b.tag + " class=\"" + name + "\">";
  }
  EXPECT_NE(page.find(expected), std::string::npos) << page;
  EXPECT_NE(page.find("style=\"max-width: 2rem; max-height: 2rem; fill: #fff;\""), std::string::npos);
  EXPECT_NE(page.find("</svg> Unauthorized</h2></div></div></div></body></html>"), std::string::npos) << page;
  const std::regex style("<style");
  // The search above would still pass if the page held further style elements, so the count pins
  // them to one per box.
  EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), style), std::sregex_iterator()), 4);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace tavlo::partials

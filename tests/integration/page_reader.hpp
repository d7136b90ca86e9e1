#pragma once
// Reads an HTML answer the way a browser would (libxml2's HTML parser) and
// answers XPath questions about it, for tests that assert on markup.
//
//   PageReader page(res->body);
//   EXPECT_EQ(page.Values("//input[@class='tavlo-param'][@name='album']/@value"), (Texts{"b", "a"}));
//   EXPECT_EQ(page.Count("//*[@id='tavlo']"), 1);
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>
#include <vector>

namespace tavlo::testing {

class PageReader {
 public:
  explicit PageReader(const std::string& html)
      : doc_(htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                            HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
             xmlFreeDoc) {}

  bool Ok() const { return doc_ != nullptr; }

  // The text of every node the expression selects (attribute values, element text).
  std::vector<std::string> Values(const std::string& xpath) const {
    std::vector<std::string> out;
    if (!doc_) return out;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc_.get()),
                                                                         xmlXPathFreeContext);
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx.get()), xmlXPathFreeObject);
    if (!result || !result->nodesetval) return out;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      xmlFree(text);
    }
    return out;
  }
  // The first value, or empty.
  std::string Value(const std::string& xpath) const {
    auto v = Values(xpath);
    return v.empty() ? std::string() : v.front();
  }
  size_t Count(const std::string& xpath) const { return Values(xpath).size(); }

 private:
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc_;
};

}  // namespace tavlo::testing

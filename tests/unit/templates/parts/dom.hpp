#pragma once
// Reads rendered markup the way a browser would (libxml2's HTML parser) and
// finds elements by XPath, so that tests assert on the elements, attributes
// and structure the page scripts read rather than on exact text.
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tavlo::testing {

// An element of a parsed page; it keeps the page alive, so it may outlive the Dom it came from.
class Node {
 public:
  Node() = default;
  Node(xmlNodePtr n, std::shared_ptr<xmlDoc> doc) : n_(n), doc_(std::move(doc)) {}
  bool Valid() const { return n_ != nullptr; }
  std::string Name() const { return n_ ? reinterpret_cast<const char*>(n_->name) : ""; }
  bool Has(const std::string& attr) const {
    return n_ && xmlHasProp(n_, reinterpret_cast<const xmlChar*>(attr.c_str())) != nullptr;
  }
  std::string Attr(const std::string& attr) const {
    if (!n_) return "";
    xmlChar* v = xmlGetProp(n_, reinterpret_cast<const xmlChar*>(attr.c_str()));
    if (!v) return "";
    std::string out(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return out;
  }
  // The attribute names in document order.
  std::vector<std::string> AttrNames() const {
    std::vector<std::string> out;
    for (xmlAttrPtr a = n_ ? n_->properties : nullptr; a; a = a->next) out.emplace_back(reinterpret_cast<const char*>(a->name));
    return out;
  }
  std::vector<std::string> Classes() const {
    std::vector<std::string> out;
    std::istringstream in(Attr("class"));
    for (std::string c; in >> c;) out.push_back(c);
    return out;
  }
  bool HasClass(const std::string& c) const {
    for (const std::string& x : Classes()) {
      if (x == c) return true;
    }
    return false;
  }
  std::string Text() const {
    if (!n_) return "";
    xmlChar* v = xmlNodeGetContent(n_);
    std::string out(v ? reinterpret_cast<const char*>(v) : "");
    xmlFree(v);
    return out;
  }
  // The element children, in order.
  std::vector<Node> Children() const {
    std::vector<Node> out;
    for (xmlNodePtr c = n_ ? n_->children : nullptr; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) out.emplace_back(c, doc_);
    }
    return out;
  }
  xmlNodePtr raw() const { return n_; }

 private:
  xmlNodePtr n_ = nullptr;
  std::shared_ptr<xmlDoc> doc_;
};

class Dom {
 public:
  explicit Dom(const std::string& html)
      : doc_(htmlReadMemory(html.data(), static_cast<int>(html.size()), "page.html", "UTF-8",
                            HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
             &xmlFreeDoc) {}

  // Every element the expression selects; relative to the node when one is given.
  std::vector<Node> All(const std::string& xpath, const Node& at = Node()) const {
    std::vector<Node> out;
    if (!doc_) return out;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc_.get()),
                                                                          &xmlXPathFreeContext);
    if (at.Valid()) ctx->node = at.raw();
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> res(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx.get()), &xmlXPathFreeObject);
    if (!res || !res->nodesetval) return out;
    for (int i = 0; i < res->nodesetval->nodeNr; ++i) out.emplace_back(res->nodesetval->nodeTab[i], doc_);
    return out;
  }
  Node One(const std::string& xpath, const Node& at = Node()) const {
    auto all = All(xpath, at);
    return all.empty() ? Node() : all.front();
  }
  size_t Count(const std::string& xpath, const Node& at = Node()) const { return All(xpath, at).size(); }
  // Every element carrying the class (a whole word of the class attribute).
  std::vector<Node> WithClass(const std::string& cls) const {
    return All("//*[contains(concat(' ', normalize-space(@class), ' '), ' " + cls + " ')]");
  }

 private:
  std::shared_ptr<xmlDoc> doc_;
};

// The XPath test for an element with the class.
inline std::string ClassIs(const std::string& cls) {
  return "contains(concat(' ', normalize-space(@class), ' '), ' " + cls + " ')";
}

}  // namespace tavlo::testing

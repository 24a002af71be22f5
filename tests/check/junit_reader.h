// JUnit XML read back with libxml2, as a CI system's test reporter reads it.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <string>
#include <vector>

namespace kestrel::testing {

struct ReadCase {
  std::map<std::string, std::string> attributes;
  std::string result = "passed";  // passed, failure or error
  std::string message;            // the failure's or error's message attribute
  std::string body;               // its text
  std::string system_out;
};

struct ReadSuite {
  bool parsed = false;
  std::map<std::string, std::string> suites_attributes;  // <testsuites>
  std::map<std::string, std::string> suite_attributes;   // <testsuite>
  std::vector<ReadCase> cases;
};

inline std::map<std::string, std::string> attributes_of(xmlNode* node) {
  std::map<std::string, std::string> out;
  for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    xmlChar* value = xmlNodeGetContent(a->children);
    out[reinterpret_cast<const char*>(a->name)] = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
  }
  return out;
}

inline std::string text_of(xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

inline bool named(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

inline ReadSuite read_junit(const std::string& xml) {
  ReadSuite suite;
  xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "junit.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return suite;
  xmlNode* root = xmlDocGetRootElement(doc);
  if (root != nullptr && named(root, "testsuites")) {
    suite.parsed = true;
    suite.suites_attributes = attributes_of(root);
    for (xmlNode* s = root->children; s != nullptr; s = s->next) {
      if (!named(s, "testsuite")) continue;
      suite.suite_attributes = attributes_of(s);
      for (xmlNode* c = s->children; c != nullptr; c = c->next) {
        if (!named(c, "testcase")) continue;
        ReadCase read;
        read.attributes = attributes_of(c);
        for (xmlNode* part = c->children; part != nullptr; part = part->next) {
          if (named(part, "failure") || named(part, "error")) {
            read.result = reinterpret_cast<const char*>(part->name);
            read.message = attributes_of(part)["message"];
            read.body = text_of(part);
          } else if (named(part, "system-out")) {
            read.system_out = text_of(part);
          }
        }
        suite.cases.push_back(read);
      }
    }
  }
  xmlFreeDoc(doc);
  return suite;
}

// The paths of a case's [[ATTACHMENT|path]] lines.
inline std::vector<std::string> attachments(const ReadCase& c) {
  std::vector<std::string> paths;
  const std::string open = "[[ATTACHMENT|";
  for (std::size_t at = c.system_out.find(open); at != std::string::npos; at = c.system_out.find(open, at)) {
    at += open.size();
    const std::size_t end = c.system_out.find("]]", at);
    paths.push_back(c.system_out.substr(at, end - at));
  }
  return paths;
}

}  // namespace kestrel::testing

/*
 * Scans the XML as plain text, without a parser. An image tag starts a new entry and each box tag
 * joins the latest one, so the order of the tags alone decides which photo a box belongs to.
 * Attribute values are cut out of the tag's text, and a missing one throws instead of getting a
 * default.
 */
#include "labelled_faces.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace facepose::bench {

namespace {

// The value of attribute `name` in the text of one tag (quoted with ' or ").
std::string attribute(const std::string& tag, const std::string& name) {
  // A hit inside a longer name or a value fails the checks below and the search moves on one
  // character.
  for (size_t at = tag.find(name); at != std::string::npos; at = tag.find(name, at + 1)) {
    // A whole attribute name: preceded by a space, followed by '='.
    if (at == 0 || tag[at - 1] != ' ') continue;
    size_t p = tag.find_first_not_of(' ', at + name.size());
    if (p == std::string::npos || tag[p] != '=') continue;
    p = tag.find_first_not_of(' ', p + 1);
    if (p == std::string::npos || (tag[p] != '\'' && tag[p] != '"')) continue;
    // Closes on the same quote that opened, so "it's.jpg" keeps its apostrophe.
    const size_t end = tag.find(tag[p], p + 1);
    if (end == std::string::npos) break;
    return tag.substr(p + 1, end - p - 1);
  }
  throw std::runtime_error("no " + name + " in <" + tag + ">");
}

int intAttribute(const std::string& tag, const std::string& name) {
  const std::string v = attribute(tag, name);
  size_t used = 0;
  const int n = std::stoi(v, &used);
  // std::stoi stops at the first non-digit: "12.5" gives 12 with used = 2 of 4 characters, and is
  // refused here.
  if (used != v.size()) throw std::runtime_error("bad " + name + " in <" + tag + ">");
  return n;
}

}  // namespace

std::vector<LabelledImage> readLabelledFaces(const std::string& xmlPath) {
  std::ifstream in(xmlPath);
  if (!in) throw std::runtime_error("cannot read " + xmlPath);
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  const std::filesystem::path folder = std::filesystem::path(xmlPath).parent_path();

  // dlib's simple, flat format: <image file='..'> followed by <box .../> tags.
  std::vector<LabelledImage> images;
  for (size_t open = xml.find('<'); open != std::string::npos; open = xml.find('<', open + 1)) {
    const size_t close = xml.find('>', open);
    if (close == std::string::npos) break;
    const std::string tag = xml.substr(open + 1, close - open - 1);
    // The trailing space keeps the enclosing "images" tag from matching; closing tags start with
    // '/' and match neither branch.
    if (tag.rfind("image ", 0) == 0) {
      images.push_back(LabelledImage{(folder / attribute(tag, "file")).string(), {}});
    } else if (tag.rfind("box ", 0) == 0) {
      // back() on an empty vector is undefined, so this check must come first.
      if (images.empty()) throw std::runtime_error("box outside an image in " + xmlPath);
      images.back().faces.push_back(LabelledBox{static_cast<double>(intAttribute(tag, "left")),
                                                static_cast<double>(intAttribute(tag, "top")),
                                                static_cast<double>(intAttribute(tag, "width")),
                                                static_cast<double>(intAttribute(tag, "height"))});
    }
  }
  return images;
}

}  // namespace facepose::bench

/*
 * Turns an XML list of labelled images into one record per image, each with its face boxes in
 * document order. The whole file is read into memory and scanned once by regex, and each box joins
 * the image opened last. An unreadable file or a missing attribute throws, so no partial list is
 * returned.
 */
#include "labelled_faces.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace facepose::bench {

namespace {

// Accepts either quote style and a minus sign; std::stoi throws if the digits overflow an int.
int intAttribute(const std::string& tag, const std::string& name) {
  const std::regex re(name + "\\s*=\\s*['\"](-?[0-9]+)['\"]");
  std::smatch m;
  if (!std::regex_search(tag, m, re)) throw std::runtime_error("box without " + name + ": " + tag);
  return std::stoi(m[1].str());
}

}  // namespace

std::vector<LabelledImage> readLabelledFaces(const std::string& xmlPath) {
  std::ifstream in(xmlPath);
  if (!in) throw std::runtime_error("cannot read " + xmlPath);
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  const std::filesystem::path folder = std::filesystem::path(xmlPath).parent_path();

  // The files are dlib's simple, flat format: <image file='..'> then <box .../> tags.
  const std::regex tagRe("<(image|box)\\b([^>]*)>");
  const std::regex fileRe("file\\s*=\\s*['\"]([^'\"]+)['\"]");
  std::vector<LabelledImage> images;
  // The iterator refers to xml and tagRe without copying them, so both must outlive the loop.
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tagRe); it != std::sregex_iterator(); ++it) {
    const std::string kind = (*it)[1].str();
    const std::string attrs = (*it)[2].str();
    if (kind == "image") {
      std::smatch m;
      if (!std::regex_search(attrs, m, fileRe)) throw std::runtime_error("image without file in " + xmlPath);
      // Names resolve against the XML's folder: sets/a.xml with file='b.jpg' gives sets/b.jpg,
      // while an absolute name replaces the folder.
      images.push_back(LabelledImage{(folder / m[1].str()).string(), {}});
    } else {
      if (images.empty()) throw std::runtime_error("box outside an image in " + xmlPath);
      images.back().faces.push_back(LabelledBox{intAttribute(attrs, "left"), intAttribute(attrs, "top"),
                                                intAttribute(attrs, "width"), intAttribute(attrs, "height")});
    }
  }
  return images;
}

}  // namespace facepose::bench

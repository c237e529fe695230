#include "man_page.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "safe_file.h"

namespace quellix {

namespace {

constexpr const char* kMarker = ".\\\" OPTIONS";

// Text as roff reads it literally: backslashes escaped, hyphens as the minus that can be
// copied into a shell, and no line that starts as a request.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// --help's words as a sentence: a capital first letter and a full stop.
std::string Sentence(std::string text) {
  if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

// What --help shows after the names, without the validator's words CLI11 adds after a colon.
std::string ValueName(const CLI::Option* opt) {
  if (opt->get_type_size() == 0) return std::string();
  std::string name = opt->get_type_name();
  if (const size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
  return name;
}

}  // namespace

std::string ManOptions(const CLI::App& app, const ManNotes& notes) {
  std::ostringstream out;
  std::set<std::string> used;
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_positional()) continue;
    const std::string value = ValueName(opt);
    std::vector<std::string> names;
    for (const std::string& n : opt->get_snames()) names.push_back("-" + n);
    for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
    // The tag line as --help gives it: "-j N, --jobs N", the names bold, the values italic.
    std::string tag;
    for (const std::string& n : names) {
      if (!tag.empty()) tag += ", ";
      tag += "\\fB" + Roff(n) + "\\fP";
      if (!value.empty()) tag += " \\fI" + Roff(value) + "\\fP";
    }
    out << ".TP\n" << tag << "\n" << Roff(Sentence(opt->get_description())) << "\n";
    for (const std::string& l : opt->get_lnames())
      if (auto it = notes.find("--" + l); it != notes.end()) {
        out << it->second << "\n";
        used.insert(it->first);
      }
  }
  for (const auto& [name, text] : notes)
    if (!used.count(name)) throw std::invalid_argument("a man page note names no option: " + name);
  return out.str();
}

int WriteManPage(const CLI::App& app, const ManNotes& notes, const char* templatePath, const char* outputPath) {
  std::ifstream in(templatePath);
  if (!in) {
    std::fprintf(stderr, "man page: cannot read %s\n", templatePath);
    return 1;
  }
  std::string options;
  try {
    options = ManOptions(app, notes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "man page: %s\n", e.what());
    return 1;
  }
  std::ostringstream page;
  bool placed = false;
  for (std::string line; std::getline(in, line);) {
    if (line == kMarker) {
      page << options;
      placed = true;
    } else {
      page << line << "\n";
    }
  }
  if (!placed) {
    std::fprintf(stderr, "man page: %s has no line %s\n", templatePath, kMarker);
    return 1;
  }
  // Through the programs' own safe write: a page cut short by a full disk never stands as made.
  const std::string text = page.str();
  std::string error;
  if (!WriteFileSafely(outputPath, text.data(), text.size(), error)) {
    std::fprintf(stderr, "man page: cannot write %s: %s\n", outputPath, error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace quellix

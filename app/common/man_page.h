// Man pages made from a program's own option table (its CLI11 declarations), so that the page
// and --help list the same options with the same words.
#pragma once
#include <map>
#include <string>

namespace CLI {
class App;
}

namespace quellix {

// Longer words for the man page than --help has room for, roff, by an option's long name.
using ManNotes = std::map<std::string, std::string>;

// The body of the OPTIONS section: every option declared on `app` but the positionals, in the
// order declared, each with its --help text and then its note. Throws std::invalid_argument for
// a note that names no option, so that a renamed option cannot leave its words behind.
std::string ManOptions(const CLI::App& app, const ManNotes& notes);

// Copies `templatePath` to `outputPath` with the line ".\" OPTIONS" replaced by ManOptions.
// 0 when written; otherwise 1, with the reason on stderr.
int WriteManPage(const CLI::App& app, const ManNotes& notes, const char* templatePath, const char* outputPath);

}  // namespace quellix

// Writes quellix's man page at build time: the page's template with its OPTIONS made
// from the same declarations that --help prints.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "man_page.h"
#include "options.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TEMPLATE OUTPUT\n", argv[0]);
    return 2;
  }
  try {
    quellix::program::Options o;
    CLI::App app;
    quellix::ManNotes notes;
    quellix::program::DeclareOptions(app, o, &notes);
    return quellix::WriteManPage(app, notes, argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}

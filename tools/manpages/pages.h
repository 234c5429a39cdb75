#pragma once

// The manual pages of both programs, from their command trees and the text
// files of their prose.

#include "base/result.h"

#include <string>
#include <vector>

namespace tessellon::cli {
class Command;
}

namespace tessellon::manpages {

// Where an installation puts what the pages mention, as absolute paths.
struct InstallPaths {
  std::string defs;            // the package definitions directory
  std::string examples;        // the directory with the example registry.yaml
  std::string bashCompletions; // the directories of the completion scripts
  std::string zshCompletions;
  std::string fishCompletions;
};

// What every page's header and texts need besides the command trees.
struct ManualInfo {
  std::string version; // "0.1.0"
  std::string date;    // "YYYY-MM-DD"
  InstallPaths paths;
  std::string textDir; // the directory of the pages' text files (pages/)
};

// One manual page: its name without the section ("tessellon-build") and
// its roff source.
struct Page {
  std::string name;
  std::string text;
};

// The section-1 pages of both programs, from their command trees (which
// are prepared here, so the built-in commands and -h/--help are listed as
// the help lists them): tessellon, tessellon-build, tessellon-diagnose,
// tessellon-version, tessellon-completion and tessellon-minimal. The
// `version` run actions are run into a string to quote their output. An
// error when a text file cannot be read or does not fit the pages.
[[nodiscard]] Result<std::vector<Page>> ManualPages(cli::Command& fullRoot, cli::Command& minimalRoot,
                                                    const ManualInfo& info);

} // namespace tessellon::manpages

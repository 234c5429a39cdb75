// tessellon-manpages: writes the manual pages of both programs, built from
// their command trees, into a directory. Run by the build, not installed.

#include "actions.h"
#include "base/file_writer.h"
#include "base/paths.h"
#include "cli/flags.h"
#include "full.h"
#include "minimal.h"
#include "pages.h"
#include "version.h"

#include <fmt/format.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

// Reports the error and returns the exit status, so each failing step in main can leave with
// "return fail(...)". The message goes to standard error under the program's name, which tells it
// apart in the output of a build.
int fail(const std::string& message) {
  std::cerr << "tessellon-manpages: " << message << "\n";
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  using namespace tessellon;
  cli::FlagSet flags;
  flags.String("output", '\0', ".", "directory the pages are written to");
  flags.String("date", '\0', "", "date of the pages, YYYY-MM-DD");
  flags.String("text", '\0', "", "directory of the pages' text files");
  flags.String("defs", '\0', "", "installed package definitions directory");
  flags.String("examples", '\0', "", "installed examples directory");
  flags.String("bash-completions", '\0', "", "installed bash completion directory");
  flags.String("zsh-completions", '\0', "", "installed zsh completion directory");
  flags.String("fish-completions", '\0', "", "installed fish completion directory");
  // Skips the program's own name. What Parse returns are the arguments left over after the flags,
  // and none are accepted.
  const auto rest = flags.Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!rest) return fail(rest.error().Message());
  if (!rest->empty()) return fail(fmt::format("unexpected argument {}", rest->front()));

  // Dereferences the lookup without a test, so the name must be one of the string flags defined
  // above.
  const auto text = [&flags](std::string_view name) { return *flags.GetString(name); };
  manpages::ManualInfo info;
  info.version = std::string(kVersion);
  info.date = text("date");
  // Filled by position with values that are all strings, so the compiler would not notice two of
  // them swapped.
  info.paths = {text("defs"), text("examples"), text("bash-completions"), text("zsh-completions"),
                text("fish-completions")};
  info.textDir = text("text");

  // The programs' own trees; their run actions never run here except
  // `version`, whose output a page quotes.
  app::GlobalSettings settings;
  const auto fullRoot = app::NewFullCommandTree(settings);
  const std::optional<config::Config> noConfig;
  const auto minimalRoot = app::NewMinimalCommandTree(noConfig);

  const std::string output = text("output");
  if (const Error err = MkdirAll(output)) return fail(err.Message());
  // Returns every page or an error, so a failure here leaves no page written. A failure in the
  // loop below keeps the pages already written.
  const auto pages = manpages::ManualPages(*fullRoot, *minimalRoot, info);
  if (!pages) return fail(pages.error().Message());
  for (std::size_t i = 0; i < pages->size(); ++i) {
    const manpages::Page& page = (*pages)[i];
    if (const Error err = WriteFile(output + "/" + page.name + ".1", page.text)) return fail(err.Message());
  }
  return 0;
}

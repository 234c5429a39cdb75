// The command-line layer on any argument vector, with the command trees of
// both programs: the real build flags, and run actions that only record
// what they were given. No crash; a failed parse calls no action and
// echoes its error; a successful one calls exactly one action, or answers
// with help or completion output; a second run of the same tree gives the
// same outcome after one that set every flag; the start-up pre-parse sees the root flags as the real
// parse does.
//
// Input: the arguments separated by NUL bytes; an empty input is no
// argument at all.

#include "base/text.h"
#include "build_flags.h"
#include "cli/command.h"
#include "support.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::fuzzing {
namespace {

enum class Program { kFull, kMinimal };

// A command line that sets every flag of the program's tree away from its
// default (help included, so it only prints help).
std::vector<std::string> everyFlag(Program program) {
  std::vector<std::string> args = {"build", "--config",          "c", "--type",    "t",      "--aptcache",
                                   "a",     "--target-arch",     "x", "--rootfs",  "r",      "--build-container",
                                   "b",     "--distro-def-path", "d", "--librepo", "--help", "reference"};
  if (program == Program::kFull) args.insert(args.end(), {"-v", "-d", "--diagnose"});
  return args;
}

// What a run action saw: its arguments and every flag value it can read.
struct Call {
  std::string command;
  std::vector<std::string> args;
  std::vector<std::string> flags; // "name=value", "name=[a b]"; "*" marks one the line set
  bool operator==(const Call&) const = default;
};

std::vector<std::string> flagValues(const cli::FlagSet& flags) {
  std::vector<std::string> values;
  for (const cli::Flag* flag : flags.All()) {
    std::string value = flag->Name() + (flag->Changed() ? "*=" : "=");
    switch (flag->Kind()) {
    case cli::FlagKind::kBool: value += flag->BoolValue() ? "true" : "false"; break;
    case cli::FlagKind::kString: value += Quote(flag->StringValue()); break;
    case cli::FlagKind::kStringArray:
      for (const std::string& item : flag->ArrayValue()) value += Quote(item) + ",";
      break;
    }
    values.push_back(std::move(value));
  }
  return values;
}

// A command tree shaped as the program's, with recording actions.
struct Tree {
  bool verbose = false;
  bool debug = false;
  bool runDiagnostics = false;
  std::vector<Call> calls;
  std::unique_ptr<cli::Command> root;

  explicit Tree(Program program) {
    root = std::make_unique<cli::Command>("tessellon", "Create a bootable image from a Debian bootc container",
                                          "Create a bootable image from a Debian bootc container.");
    if (program == Program::kFull) {
      cli::FlagSet& flags = root->PersistentFlags();
      flags.BoolVar(&verbose, "verbose", 'v', false, "Enable verbose output");
      flags.BoolVar(&debug, "debug", 'd', false, "Enable debug output (includes verbose)");
      flags.BoolVar(&runDiagnostics, "diagnose", '\0', false, "Run system diagnostics before operations");
    }
    auto build =
        std::make_unique<cli::Command>("build IMAGE_NAME", "Build a bootable image from a Debian bootc container");
    build->SetArgs(cli::ExactArgs(1)).SetRun(Recorder("build"));
    app::RegisterBuildFlags(build->Flags());
    root->AddCommand(std::move(build));
    if (program == Program::kFull) {
      auto diagnose = std::make_unique<cli::Command>("diagnose", "Run system diagnostics to check prerequisites");
      diagnose->SetArgs(cli::ArbitraryArgs()).SetRun(Recorder("diagnose"));
      root->AddCommand(std::move(diagnose));
    }
    auto version = std::make_unique<cli::Command>("version", "Show version information");
    version->SetArgs(cli::ArbitraryArgs()).SetRun(Recorder("version"));
    root->AddCommand(std::move(version));
  }

  cli::RunFunc Recorder(const std::string& name) {
    return [this, name](const cli::Command& cmd, const std::vector<std::string>& args) {
      calls.push_back({name, args, flagValues(cmd.Flags())});
      if (name == "build") CheckBuildFlags(cmd, args);
      return Error();
    };
  }

  // The values the build action and the request assembly read by name.
  static void CheckBuildFlags(const cli::Command& cmd, const std::vector<std::string>& args) {
    Check(args.size() == 1, "build ran without exactly one argument");
    const cli::FlagSet& flags = cmd.Flags();
    for (const char* name : {"config", "aptcache", "target-arch", "rootfs", "build-container"}) {
      Check(flags.GetString(name).ok(), std::string("cannot read the text flag ") + name);
    }
    for (const char* name : {"type", "distro-def-path"}) {
      const Result<std::vector<std::string>> list = flags.GetStringArray(name);
      // The first occurrence replaces the default, so a list never ends empty.
      Check(list.ok() && !list->empty(), std::string("the list flag is unreadable or empty: ") + name);
    }
    Check(flags.GetBool("librepo").ok(), "cannot read --librepo");
  }
};

// The outcome of one run of a tree.
struct Outcome {
  std::string error; // the message; empty for success
  bool failed = false;
  std::string out;
  std::string err;
  std::vector<Call> calls;
  bool verbose = false;
  bool debug = false;
  bool operator==(const Outcome&) const = default;
};

Outcome run(Tree& tree, const std::vector<std::string>& args) {
  tree.calls.clear();
  std::ostringstream out;
  std::ostringstream err;
  const Error error = tree.root->Execute(args, out, err);
  return {error.Message(), static_cast<bool>(error), out.str(), err.str(), tree.calls, tree.verbose, tree.debug};
}

void checkProgram(Program program, const std::vector<std::string>& args) {
  Tree tree(program);
  const Outcome first = run(tree, args);

  if (first.failed) {
    Check(first.calls.empty(), "a failed parse called a run action");
    Check(!first.error.empty(), "an error without a message");
    Check(first.err.starts_with("Error: " + first.error + "\n"), "the error echo is missing: " + first.err);
  } else {
    Check(first.calls.size() <= 1, "more than one run action called");
    if (first.calls.empty()) {
      // Help, a completion script or candidates; or help on an unknown topic.
      Check(!first.out.empty() || first.err.starts_with("Unknown help topic "), "no action and no output");
    } else {
      Check(first.out.empty() && first.err.empty(), "the parser wrote around a run action");
    }
  }

  // Every run starts from the defaults, whatever the run before it set.
  (void)run(tree, everyFlag(program));
  const Outcome second = run(tree, args);
  Check(second == first, "the command line gives another outcome after a run that set every flag");

  if (program == Program::kFull && !first.calls.empty()) {
    const cli::FlagSet seen = tree.root->PreParse(args);
    const Result<bool> verbose = seen.GetBool("verbose");
    const Result<bool> debug = seen.GetBool("debug");
    Check(verbose.ok() && *verbose == first.verbose, "the pre-parse and the parse disagree on --verbose");
    Check(debug.ok() && *debug == first.debug, "the pre-parse and the parse disagree on --debug");
  }
}

} // namespace
} // namespace tessellon::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessellon::fuzzing;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> args = input.empty() ? std::vector<std::string>() : Split(input, '\0');
  checkProgram(Program::kFull, args);
  checkProgram(Program::kMinimal, args);
  return 0;
}

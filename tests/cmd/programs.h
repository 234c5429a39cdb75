#pragma once

#include "support.h"
#include "usage.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::testing {

// Replaces the parts of standard error that change from run to run: the
// standard logger's date and time become "LOG" and the levelled logger's
// time value becomes "T". (Plain code: std::regex trips g++ 12's warnings
// under the sanitizers.)
// The text with `edit` applied to each line (its line feed included).
template <class Edit> std::string EditLines(const std::string& text, Edit edit) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(pos, end - pos);
    edit(line);
    out += line;
    pos = end;
  }
  return out;
}

inline std::string Normalize(const std::string& text) {
  const auto isStamp = [](std::string_view line) {
    static constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
    if (line.size() < kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
      const bool digit = line[i] >= '0' && line[i] <= '9';
      if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
    }
    return true;
  };
  return EditLines(text, [&](std::string& line) {
    if (isStamp(line)) line = "LOG " + line.substr(20);
    if (line.rfind("time=\"", 0) == 0) {
      const std::size_t close = line.find('"', 6);
      if (close != std::string::npos) line = "time=T" + line.substr(close + 1);
    }
  });
}

// The usage block of `build` as the parser echoes it after an error.
inline std::string BuildUsage(bool withGlobalFlags) {
  return withGlobalFlags ? FullBuildUsage() : testing::BuildUsage();
}

// A fake apt-cache that appends "APT_CONFIG [arg] [arg]..." to `dir`/calls,
// answers `depends` with `dir`/depends.out (or exits with the status in
// `dir`/depends.status) and `show NAME` with two stanzas, "1.0-NAME" first.
inline void WriteFakeAptCache(const std::string& dir) {
  WriteScript(dir + "/apt-cache",
              "#!/bin/sh\n"
              "{ printf '%s' \"$APT_CONFIG\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; } >> '" +
                  dir +
                  "/calls'\n"
                  "case \"$1\" in\n"
                  "depends)\n"
                  "  if [ -f '" +
                  dir + "/depends.status' ]; then exit $(/bin/cat '" + dir +
                  "/depends.status'); fi\n"
                  "  /bin/cat '" +
                  dir +
                  "/depends.out' ;;\n"
                  "show)\n"
                  "  last=''; for a in \"$@\"; do last=$a; done\n"
                  "  printf 'Package: %s\\nVersion: 1.0-%s\\n\\nPackage: %s\\nVersion: 0.9\\n' \"$last\" "
                  "\"$last\" \"$last\" ;;\n"
                  "esac\n");
}

// What the minimal program logs at start-up without a configuration, and the
// warning of a build without package definitions, as Normalize writes them.
inline const char* kStartupWarnings = "LOG Warning: Could not load configuration: no configuration file found\n"
                                      "LOG Using default settings...\n";
inline const char* kDefaultsWarning =
    "time=T level=warning msg=\"Could not load package definitions for qcow2, using defaults\"\n";

// A valid configuration naming the registry "example".
inline const char* kValidConfig = "registries:\n"
                                  "  example:\n"
                                  "    base_url: registry.tessellon.dev\n"
                                  "    namespace: tessellon\n"
                                  "active_registry: example\n"
                                  "containers:\n"
                                  "  bootc_base: registry.tessellon.dev/tessellon/debian-bootc:latest\n"
                                  "  bootc_builder: registry.tessellon.dev/tessellon/debian-bootc-builder:latest\n"
                                  "versions:\n"
                                  "  debian:\n"
                                  "    stable: trixie\n"
                                  "build:\n"
                                  "  container_size_multiplier: 2\n";

} // namespace tessellon::testing

namespace tessellon::testing {

// Replaces durations in progress lines ("(took 1.2ms)", "Total time: 3ms",
// step details " (1.5ms)") with "D".
inline std::string NormalizeDurations(const std::string& text) {
  return EditLines(text, [](std::string& line) {
    if (const std::size_t took = line.find("(took "); took != std::string::npos) {
      const std::size_t close = line.find(')', took);
      line = line.substr(0, took) + "(took D" + line.substr(close);
    } else if (const std::size_t total = line.find("Total time: "); total != std::string::npos) {
      line = line.substr(0, total) + "Total time: D\n";
    } else if (line.rfind("   ", 0) == 0 && line.size() > 4 && line[3] >= '1' && line[3] <= '9' && line[4] == '.') {
      if (const std::size_t open = line.rfind(" ("); open != std::string::npos) line = line.substr(0, open) + " (D)\n";
    }
  });
}

// Replaces the host-dependent sizes of the diagnostics report ("79.1 GB")
// with "N.N GB".
inline std::string NormalizeSizes(const std::string& text) {
  std::string out = text;
  for (std::size_t gb = out.find(" GB"); gb != std::string::npos; gb = out.find(" GB", gb + 1)) {
    std::size_t begin = gb;
    while (begin > 0 && ((out[begin - 1] >= '0' && out[begin - 1] <= '9') || out[begin - 1] == '.')) --begin;
    if (begin == gb) continue;
    out.replace(begin, gb - begin, "N.N");
    gb = begin + 3;
  }
  return out;
}

// The usage block of `diagnose` as the parser echoes it after an error.
inline const std::string kDiagnoseUsage = DiagnoseUsage();

// Fake host tools: each prints nothing and exits with `status`.
inline void WriteFakeTool(const std::string& dir, const std::string& name, int status) {
  WriteScript(dir + "/" + name, "#!/bin/sh\nexit " + std::to_string(status) + "\n");
}

// The common fixture of a black-box build in `dir`: empty work/ and home/,
// bin/ with the fake apt-cache (its listing names bash and libc6) and the
// four host tools, all succeeding, and a valid registry.yaml.
inline void WriteBuildFixture(const std::string& dir) {
  std::filesystem::create_directories(dir + "/work");
  std::filesystem::create_directories(dir + "/home");
  WriteFakeAptCache(dir + "/bin");
  WriteFile(dir + "/bin/depends.out", "bash\n  Depends: libc6\n");
  for (const char* tool : {"ping", "podman", "qemu-img", "file"}) WriteFakeTool(dir + "/bin", tool, 0);
  WriteFile(dir + "/registry.yaml", kValidConfig);
}

} // namespace tessellon::testing

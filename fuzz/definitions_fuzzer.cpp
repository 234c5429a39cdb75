// The package definitions loader on any file content and image type: no
// crash and nothing thrown; a failure is one of the loader's own messages;
// the search over definition directories returns what the file gives, or
// the default list with one warning.
//
// Input: the file content, optionally followed by a NUL byte and the image
// type (qcow2 otherwise).

#include "base/log.h"
#include "definitions.h"
#include "support.h"

#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::fuzzing {
namespace {

// A definition directory whose debian-trixie.yaml is a link to a file in
// memory, and a directory beside it that does not exist.
struct Definitions {
  MemoryFile file;
  std::string dir = MakeTempDir();
  std::string missing = dir + "/missing";
  std::string path = dir + "/debian-trixie.yaml";

  Definitions() {
    if (::symlink(file.Path().c_str(), path.c_str()) != 0) Fail("cannot link " + path);
  }
  ~Definitions() { RemoveTree(dir); }
};

// Made before the first input, removed at exit.
Definitions& shared() {
  static Definitions definitions;
  return definitions;
}

// The warnings the loader logs, one entry per line.
std::vector<std::string>& warnings() {
  static std::vector<std::string> lines;
  return lines;
}

} // namespace
} // namespace tessellon::fuzzing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace tessellon;
  log::Default().SetSink([](std::string_view line) { fuzzing::warnings().emplace_back(line); });
  (void)fuzzing::shared();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessellon;
  using namespace tessellon::fuzzing;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.rfind('\0');
  const std::string_view content = input.substr(0, nul);
  const std::string imageType(nul == std::string_view::npos ? "qcow2" : input.substr(nul + 1));

  Definitions& defs = shared();
  defs.file.Set(content);
  warnings().clear();

  image::ManifestConfig request;
  const Result<std::vector<std::string>> direct = request.loadPackagesFromFile(defs.path, imageType);
  if (!direct) {
    const std::string message = direct.error().Message();
    const std::string parse = "cannot parse package definition file " + defs.path + ": ";
    if (message.starts_with(parse)) {
      Check(message.size() > parse.size(), "parse failure without a cause: " + message);
    } else {
      Check(message == "no package definition found for image type " + imageType, "unexpected failure: " + message);
    }
  }
  Check(warnings().empty(), "loadPackagesFromFile logged a line");

  // Only the first image type counts, and a directory without the file
  // only moves the search on.
  request.ImageTypes = {imageType, "qcow2"};
  request.DistroDefPaths = {defs.missing, defs.dir};
  const Result<std::vector<std::string>> searched = request.loadPackageDefinitions();
  if (!searched) Fail("loadPackageDefinitions failed: " + searched.error().Message());
  if (direct) {
    Check(*searched == *direct, "the search and the file disagree");
    Check(warnings().empty(), "a warning although the file has the image type");
  } else {
    Check(*searched == image::DefaultPackages(), "the fallback is not the default list");
    Check(warnings().size() == 1 && warnings()[0].find("level=warning") != std::string::npos,
          "the fallback did not log exactly one warning");
  }
  return 0;
}

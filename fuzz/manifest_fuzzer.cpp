// The manifest text for any bytes in the package names: always valid JSON
// that reads back as the fixed document with the given names, and byte for
// byte the text of the golden manifest with its package list exchanged, as
// a plain writer below renders the names.
//
// Input: a mode byte (its lowest bit), then names as FuzzedDataProvider
// cuts them (a backslash and another byte end a name). One mode
// puts the names straight into the template's APT stage; the other writes
// them into a definitions file and runs makeManifest, whose solver falls
// back to the placeholder resolution without starting anything.

#include "apt/solver.h"
#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "document.h"
#include "support.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef TESSELLON_SOURCE_DIR
#error "TESSELLON_SOURCE_DIR must name the source tree"
#endif

namespace tessellon::fuzzing {
namespace {

using nlohmann::json;

// The length of the well-formed UTF-8 sequence at text[i], 0 when the
// byte there starts none.
std::size_t sequenceAt(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = at(i);
  if (b < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (b >= 0xc2 && b <= 0xdf) {
    length = 2;
  } else if (b >= 0xe0 && b <= 0xef) {
    length = 3;
    if (b == 0xe0) low = 0xa0;
    if (b == 0xed) high = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    length = 4;
    if (b == 0xf0) low = 0x90;
    if (b == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xbf) return 0;
  }
  return length;
}

// The name as a JSON reader sees it: each byte that starts no well-formed
// sequence becomes U+FFFD.
std::string asRead(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = sequenceAt(name, i);
    out += length == 0 ? std::string_view("\xef\xbf\xbd") : name.substr(i, length);
    i += length == 0 ? 1 : length;
  }
  return out;
}

// The name as the manifest writes it.
std::string asWritten(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = sequenceAt(name, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (length > 1) {
      out += name.substr(i, length);
      i += length;
      continue;
    }
    const char c = name[i++];
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '<': out += "\\u003c"; break;
    case '>': out += "\\u003e"; break;
    case '&': out += "\\u0026"; break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        out += "\\u00";
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[c & 0xf];
      } else {
        out += c;
      }
    }
  }
  return out + "\"";
}

// The golden manifest for the single package "bash", cut around its list.
struct Golden {
  std::string before; // up to and including "packages": [
  std::string after;  // from the closing bracket of the list on
  std::string indent; // of the list's elements
};

const Golden& theGolden() {
  static const Golden kGolden = [] {
    const std::string path = std::string(TESSELLON_SOURCE_DIR) + "/tests/cmd/testdata/manifest-bash.json";
    const Result<std::string> text = ReadFile(path);
    if (!text) Fail("cannot read the golden manifest: " + text.error().Message());
    const std::string list = "\"packages\": [";
    const std::size_t open = text->find(list);
    const std::size_t name = text->find("\"bash\"", open);
    const std::size_t close = text->find(']', name);
    if (open == std::string::npos || name == std::string::npos || close == std::string::npos) {
      Fail("the golden manifest has no package list");
    }
    const std::size_t lineStart = text->rfind('\n', name) + 1;
    const std::size_t closeLine = text->rfind('\n', close);
    return Golden{text->substr(0, open + list.size()), text->substr(closeLine),
                  text->substr(lineStart, name - lineStart)};
  }();
  return kGolden;
}

std::string expectedText(const std::vector<std::string>& names) {
  const Golden& golden = theGolden();
  if (names.empty()) return golden.before + "]" + golden.after.substr(golden.after.find(']') + 1);
  std::string text = golden.before;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "\n" : ",\n") + golden.indent + asWritten(names[i]);
  }
  return text + golden.after;
}

// The document's APT stage list.
json& packages(json& document) { return document["pipelines"][0]["stages"][0]["options"]["packages"]; }
const json& packages(const json& document) {
  return document.at("pipelines").at(0).at("stages").at(0).at("options").at("packages");
}

void checkRendering(const json& document, const std::vector<std::string>& names) {
  const Result<std::string> text = image::RenderManifest(document);
  if (!text) Fail("the manifest does not render: " + text.error().Message());
  if (const std::string want = expectedText(names); *text != want) {
    const auto [got, expected] = std::mismatch(text->begin(), text->end(), want.begin(), want.end());
    const auto at = static_cast<std::size_t>(got - text->begin());
    const std::size_t from = at < 20 ? 0 : at - 20;
    Fail("the manifest text differs from the golden one at byte " + std::to_string(at) + ": " +
         Quote(text->substr(from, 60)) + " instead of " + Quote(want.substr(from, 60)));
  }

  json read;
  try {
    read = json::parse(*text);
  } catch (const std::exception& e) {
    Fail(std::string("the manifest is not valid JSON: ") + e.what());
  }
  json want = image::ManifestTemplate();
  json& list = packages(want);
  list = json::array();
  for (const std::string& name : names) list.push_back(asRead(name));
  Check(read == want, "the manifest reads back as another document");
}

// makeManifest with the names from a definitions file, over a solver whose
// configuration cannot be written, so that it falls back without running
// apt-cache.
struct Request {
  MemoryFile file;
  std::string dir = MakeTempDir();
  image::ManifestConfig config;
  std::vector<apt::RepoConfig> repos = {{"http://deb.example/debian", {"trixie", "main"}, "amd64", 0}};
  std::optional<apt::Solver> solver;

  Request() {
    const std::string defs = dir + "/defs";
    const std::string cache = dir + "/cache";
    if (::mkdir(defs.c_str(), 0755) != 0 ||
        ::symlink(file.Path().c_str(), (defs + "/debian-trixie.yaml").c_str()) != 0) {
      Fail("cannot prepare " + defs);
    }
    Result<apt::Solver> made = apt::NewSolver(cache, "amd64", repos);
    if (!made) Fail("cannot create a solver: " + made.error().Message());
    if (::mkdir((cache + "/sources.list").c_str(), 0755) != 0) Fail("cannot block sources.list");
    solver.emplace(std::move(made.value()));
    config.Architecture = "amd64";
    config.ImageTypes = {"qcow2"};
    config.DistroDefPaths = {defs};
  }
  ~Request() { RemoveTree(dir); }
};

// A double-quoted YAML scalar holding the bytes; only what YAML cannot
// carry raw is escaped.
std::string yamlQuoted(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7f) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void checkMakeManifest(const std::vector<std::string>& names) {
  static Request request;
  std::string yaml = "qcow2:\n  packages:\n";
  for (const std::string& name : names) yaml += "    - " + yamlQuoted(name) + "\n";
  if (names.empty()) yaml += "    []\n";
  request.file.Set(yaml);

  const Result<std::vector<std::string>> defined = request.config.loadPackageDefinitions();
  if (!defined) Fail("loadPackageDefinitions failed: " + defined.error().Message());
  const Result<image::Manifest> manifest = image::makeManifest(request.config, *request.solver);
  if (!manifest) Fail("makeManifest failed: " + manifest.error().Message());
  Check(manifest->repos.size() == 1 && manifest->repos.at("build") == request.repos,
        "the repositories are not the solver's, under \"build\"");
  std::vector<std::string> got;
  for (const json& name : packages(manifest->document)) got.push_back(name.get<std::string>());
  Check(got == *defined, "the APT stage does not hold the defined names in order");
  checkRendering(manifest->document, *defined);
}

void checkTemplate(const std::vector<std::string>& names) {
  json document = image::ManifestTemplate();
  packages(document) = names;
  checkRendering(document, names);
}

} // namespace
} // namespace tessellon::fuzzing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The solver's fallback warns once per input.
  tessellon::log::Default().SetSink([](std::string_view) {});
  (void)tessellon::fuzzing::theGolden();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessellon::fuzzing;
  if (size == 0) return 0;
  const bool throughDefinitions = (data[0] & 1) != 0;
  FuzzedDataProvider provider(data + 1, size - 1);
  std::vector<std::string> names;
  while (provider.remaining_bytes() > 0) names.push_back(provider.ConsumeRandomLengthString());
  if (throughDefinitions) {
    checkMakeManifest(names);
  } else {
    checkTemplate(names);
  }
  return 0;
}

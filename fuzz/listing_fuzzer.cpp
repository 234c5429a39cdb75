// The dependency listing parser against a plain reading of its rules: the
// same names for every input, each once, each a view into the input.
//
// The plain reader below uses nothing of the tree (its own white-space
// table included), so a fault shared by the parser and a helper it calls
// still shows.

#include "apt/parser.h"
#include "base/text.h"
#include "support.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::fuzzing {
namespace {

// The one call into the parser, so that a change of its interface is
// adapted here alone.
std::vector<std::string_view> parseListing(std::string_view listing) { return apt::parseAptOutput(listing); }

// The UTF-8 forms of the Unicode white-space characters.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
    "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80",
};

constexpr std::array<std::string_view, 11> kKeywords = {
    "Depends:",  "PreDepends:", "Breaks:",  "Replaces:",   "Conflicts:", "Recommends:",
    "Suggests:", "Enhances:",   "|Depends", "|PreDepends", "Enhances",
};

// The length of the white-space character that `text` starts (or, with
// `atEnd`, ends) with; 0 when there is none.
std::size_t whiteSpaceAt(std::string_view text, bool atEnd) {
  for (const std::string_view space : kWhiteSpace) {
    if (atEnd ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  return 0;
}

std::string_view trim(std::string_view text) {
  while (const std::size_t n = whiteSpaceAt(text, false)) text.remove_prefix(n);
  while (const std::size_t n = whiteSpaceAt(text, true)) text.remove_suffix(n);
  return text;
}

bool hasMarker(std::string_view text) { return text.find_first_of(":<>|") != std::string_view::npos; }

// The name one piece gives, if any.
std::optional<std::string_view> nameOf(std::string_view piece) {
  const std::string_view line = trim(piece);
  // No package is called by a name holding a NUL byte.
  if (line.empty() || line.find('\0') != std::string_view::npos) return std::nullopt;
  for (const std::string_view keyword : kKeywords) {
    if (line.starts_with(keyword)) return std::nullopt;
  }
  std::string_view name = line;
  if (line.find(' ') != std::string_view::npos) {
    std::size_t end = 0;
    while (end < line.size() && whiteSpaceAt(line.substr(end), false) == 0) ++end;
    name = line.substr(0, end);
    if (name.ends_with(':')) name.remove_suffix(1);
  }
  if (hasMarker(name)) return std::nullopt;
  return name;
}

std::set<std::string_view> plainNames(std::string_view listing) {
  std::set<std::string_view> names;
  for (std::size_t begin = 0;;) {
    const std::size_t feed = listing.find('\n', begin);
    if (const auto name = nameOf(listing.substr(begin, feed - begin))) names.insert(*name);
    if (feed == std::string_view::npos) return names;
    begin = feed + 1;
  }
}

std::string show(const std::vector<std::string_view>& names) {
  std::string text = "[";
  for (const std::string_view name : names) {
    text += text.size() > 1 ? ", " : "";
    text += Quote(name);
  }
  return text + "]";
}

} // namespace
} // namespace tessellon::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessellon::fuzzing;
  const std::string_view listing(reinterpret_cast<const char*>(data), size);

  std::vector<std::string_view> got = parseListing(listing);
  for (const std::string_view name : got) {
    Check(name.data() >= listing.data() && name.data() + name.size() <= listing.data() + listing.size(),
          "a name is not a view into the listing");
  }
  std::sort(got.begin(), got.end());
  const std::set<std::string_view> plain = plainNames(listing);
  const std::vector<std::string_view> want(plain.begin(), plain.end());
  if (got != want) Fail("parser gave " + show(got) + ", the plain reading " + show(want));
  return 0;
}

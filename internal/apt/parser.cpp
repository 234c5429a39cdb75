// Reduces an `apt-cache depends` listing to the names it mentions: lines that
// begin with a relation keyword are dropped, every other line gives at most
// one name.
#include "apt/parser.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <memory_resource>
#include <optional>
#include <unordered_set>

namespace tessellon::apt {

namespace {

// Relation keywords, compared as line prefixes. "Enhances" has no colon and
// so also covers "Enhances:".
constexpr std::array<std::string_view, 11> skipKeywords = {
    "Depends:",  "PreDepends:", "Breaks:",  "Replaces:",   "Conflicts:", "Recommends:",
    "Suggests:", "Enhances:",   "|Depends", "|PreDepends", "Enhances",
};

bool hasMarker(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c == ':' || c == '<' || c == '>' || c == '|'; });
}

// The line up to its first white space, in the Unicode sense.
std::string_view firstField(std::string_view line) {
  std::size_t end = 0;
  while (end < line.size()) {
    std::size_t length = 0;
    if (IsUnicodeSpace(DecodeUtf8(line, end, length))) break;
    end += length;
  }
  return line.substr(0, end);
}

// The name that a trimmed line gives by its words, if any. Only a space
// character (not a tab) makes the line a name followed by more words.
std::optional<std::string_view> nameOfLine(std::string_view line) {
  if (line.empty()) return std::nullopt;
  const bool keyword =
      std::any_of(skipKeywords.begin(), skipKeywords.end(), [line](std::string_view k) { return line.starts_with(k); });
  if (keyword) return std::nullopt;
  std::string_view name = line;
  if (line.find(' ') != std::string_view::npos) {
    name = firstField(line);
    if (name.ends_with(':')) name.remove_suffix(1);
  }
  if (hasMarker(name)) return std::nullopt;
  return name;
}

} // namespace

std::vector<std::string_view> parseAptOutput(std::string_view output) {
  std::vector<std::string_view> names;
  // The set's nodes come from one arena that is freed whole: on a listing of
  // the whole archive, allocating and freeing each node cost more than the
  // reading.
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::unordered_set<std::string_view> seen(&arena);
  for (std::size_t pos = 0;;) {
    const std::size_t feed = output.find('\n', pos);
    const std::string_view line = TrimUnicodeSpace(output.substr(pos, feed - pos));
    std::optional<std::string_view> name = nameOfLine(line);
    // A line holding a NUL byte gives no name: no package is called so, and
    // the name would end early at every C interface it reaches. Looked for
    // only where a name was found, which most lines of a listing are not.
    if (name && line.find('\0') != std::string_view::npos) name.reset();
    if (name && seen.insert(*name).second) names.push_back(*name);
    if (feed == std::string_view::npos) break;
    pos = feed + 1;
  }
  return names;
}

} // namespace tessellon::apt

// Reduces an `apt-cache depends` listing to the names it mentions: lines that
// begin with a relation keyword are dropped, every other line gives at most
// one name. Runs in one pass over views of the input; only kept names are
// copied.
#include "apt/solver.h"

#include "base/text.h"

#include <array>
#include <cstring>
#include <unordered_set>

namespace tessellon::apt {

namespace {

// Relation keywords, compared as line prefixes. "Enhances" has no colon and
// so also covers "Enhances:".
constexpr std::array<std::string_view, 11> skipKeywords = {
    "Depends:", "PreDepends:", "Breaks:",  "Replaces:", "Conflicts:",  "Recommends:",
    "Suggests:", "Enhances:",  "|Depends", "|PreDepends", "Enhances",
};

// The first bytes of the keywords, so that most name lines are passed over
// with one look-up.
constexpr std::array<bool, 256> kKeywordStart = [] {
  std::array<bool, 256> table{};
  for (const std::string_view keyword : skipKeywords) table[static_cast<unsigned char>(keyword[0])] = true;
  return table;
}();

constexpr std::array<bool, 256> kMarker = [] {
  std::array<bool, 256> table{};
  for (const char c : {':', '<', '>', '|'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

constexpr bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The piece without surrounding Unicode white space; ASCII edges are handled
// here and only a non-ASCII byte at an edge needs decoding.
std::string_view trimLine(std::string_view piece) {
  std::size_t begin = 0;
  std::size_t end = piece.size();
  while (begin < end && isAsciiSpace(static_cast<unsigned char>(piece[begin]))) ++begin;
  while (end > begin && isAsciiSpace(static_cast<unsigned char>(piece[end - 1]))) --end;
  const std::string_view line = piece.substr(begin, end - begin);
  if (!line.empty() && (static_cast<unsigned char>(line.front()) >= 0x80 || static_cast<unsigned char>(line.back()) >= 0x80)) {
    return TrimUnicodeSpace(line);
  }
  return line;
}

bool startsWithKeyword(std::string_view line) {
  if (!kKeywordStart[static_cast<unsigned char>(line.front())]) return false;
  for (const std::string_view keyword : skipKeywords) {
    if (line.starts_with(keyword)) return true;
  }
  return false;
}

// The text up to its first Unicode white space.
std::string_view firstField(std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x80) {
      if (isAsciiSpace(byte)) return line.substr(0, i);
      ++i;
      continue;
    }
    std::size_t length = 0;
    if (IsUnicodeSpace(DecodeUtf8(line, i, length))) return line.substr(0, i);
    i += length;
  }
  return line;
}

bool hasMarker(std::string_view text) {
  for (const char c : text) {
    if (kMarker[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

} // namespace

std::vector<std::string> Solver::parseAptOutput(std::string_view output) const {
  std::unordered_set<std::string_view> names;
  const char* cursor = output.data();
  const char* const stop = output.data() + output.size();
  // A final line feed leaves an empty last piece, which is skipped like any
  // empty line; so the loop may simply end at the end of the text.
  while (cursor < stop) {
    const auto* feed = static_cast<const char*>(std::memchr(cursor, '\n', static_cast<std::size_t>(stop - cursor)));
    const char* const pieceEnd = feed != nullptr ? feed : stop;
    const std::string_view line = trimLine(std::string_view(cursor, static_cast<std::size_t>(pieceEnd - cursor)));
    cursor = feed != nullptr ? feed + 1 : stop;

    if (line.empty() || startsWithKeyword(line)) continue;
    std::string_view name = line;
    if (std::memchr(line.data(), ' ', line.size()) != nullptr) {
      name = firstField(line);
      if (name.ends_with(':')) name.remove_suffix(1);
    }
    if (!hasMarker(name)) names.insert(name);
  }
  return {names.begin(), names.end()};
}

} // namespace tessellon::apt

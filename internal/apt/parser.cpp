// Reduces an `apt-cache depends` listing to the names it mentions: lines that
// begin with a relation keyword are dropped, every other line gives at most
// one name. One pass over views of the input; the result is views too, so
// nothing is copied here.
//
// takeLine is the whole rule for one line. On x86 the common shapes of a
// line (a keyword line, a bare name) are first decided by takeShortLine from
// bit masks of its bytes, which gives the same answer faster; everything
// else falls through to takeLine.
#include "apt/solver.h"

#include "base/text.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessellon::apt {

namespace {

// Relation keywords, compared as line prefixes. "Enhances" has no colon and
// so also covers "Enhances:".
constexpr std::array<std::string_view, 11> skipKeywords = {
    "Depends:",  "PreDepends:", "Breaks:",  "Replaces:",   "Conflicts:", "Recommends:",
    "Suggests:", "Enhances:",   "|Depends", "|PreDepends", "Enhances",
};

// What a byte means to the scanner; bytes of multi-byte UTF-8 sequences are
// decoded only when met, so ASCII text never is.
enum ByteClass : std::uint8_t { kOrdinary, kSpace, kMarker, kNonAscii };

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (const char c : {'\t', '\n', '\v', '\f', '\r', ' '}) table[static_cast<unsigned char>(c)] = kSpace;
  for (const char c : {':', '<', '>', '|'}) table[static_cast<unsigned char>(c)] = kMarker;
  for (std::size_t b = 0x80; b < 0x100; ++b) table[b] = kNonAscii;
  return table;
}();

std::uint8_t classOf(char c) { return kByteClass[static_cast<unsigned char>(c)]; }

// The piece without surrounding Unicode white space; ASCII edges are handled
// here and only a non-ASCII byte at an edge needs decoding.
std::string_view trimLine(std::string_view piece) {
  std::size_t begin = 0;
  std::size_t end = piece.size();
  while (begin < end && classOf(piece[begin]) == kSpace) ++begin;
  while (end > begin && classOf(piece[end - 1]) == kSpace) --end;
  const std::string_view line = piece.substr(begin, end - begin);
  if (!line.empty() && (classOf(line.front()) == kNonAscii || classOf(line.back()) == kNonAscii)) {
    return TrimUnicodeSpace(line);
  }
  return line;
}

bool startsWithKeyword(std::string_view line) {
  const auto at = [line](std::size_t entry) { return line.starts_with(skipKeywords[entry]); };
  // Dispatch on the first byte: one or two fixed-length comparisons instead
  // of eleven.
  switch (line.front()) {
  case 'D': return at(0);
  case 'P': return at(1);
  case 'B': return at(2);
  case 'R': return at(3) || at(5);
  case 'C': return at(4);
  case 'S': return at(6);
  case 'E': return at(10); // "Enhances" already covers "Enhances:"
  case '|': return at(8) || at(9);
  default: return false;
  }
}

bool hasMarker(std::string_view text) {
  for (const char c : text) {
    if (classOf(c) == kMarker) return true;
  }
  return false;
}

// Puts the name that a trimmed, non-empty line without a keyword gives into
// `name`; false when the line gives none. A line with a space character
// (U+0020 only) gives its first white-space-separated field less one
// trailing colon, any other line gives itself; either only without a marker
// character. One scan finds the end of the first field and the first marker.
bool nameOfLine(std::string_view line, std::string_view& name) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t firstMarker = kNone;
  std::size_t i = 0;
  for (; i < line.size(); ++i) {
    const std::uint8_t cls = classOf(line[i]);
    if (cls == kOrdinary) continue;
    if (cls == kMarker) {
      if (firstMarker == kNone) firstMarker = i;
      continue;
    }
    if (cls == kSpace) break;
    std::size_t length = 0;
    if (IsUnicodeSpace(DecodeUtf8(line, i, length))) break;
    i += length - 1;
  }
  const std::size_t fieldEnd = i;
  const bool hasSpace =
      fieldEnd < line.size() && std::memchr(line.data() + fieldEnd, ' ', line.size() - fieldEnd) != nullptr;
  if (hasSpace) {
    std::size_t end = fieldEnd;
    if (end > 0 && line[end - 1] == ':') --end;
    name = line.substr(0, end);
    return firstMarker == kNone || firstMarker >= end;
  }
  name = line;
  return firstMarker == kNone && !hasMarker(line.substr(fieldEnd));
}

// The distinct names, as views into the listing in the order first seen. The
// open-addressing table holds positions in that list (plus one; zero marks a
// free slot), so adding a name allocates nothing but the occasional growth.
// 32 bits are plenty: 2^32 distinct names would take a listing of over 8 GB.
class NameSet {
public:
  // Sized for the names a listing of `bytes` usually holds, so that a
  // typical listing never grows the table.
  explicit NameSet(std::size_t bytes) {
    std::size_t capacity = 256;
    while (capacity < bytes / 64) capacity *= 2;
    table_.resize(capacity);
    order_.reserve(capacity / 4);
  }

  void insert(std::string_view name) {
    if ((order_.size() + 1) * 2 > table_.size()) grow();
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = hashOf(name) & mask;; i = (i + 1) & mask) {
      std::uint32_t& slot = table_[i];
      if (slot == 0) {
        order_.push_back(name);
        slot = static_cast<std::uint32_t>(order_.size());
        return;
      }
      if (order_[slot - 1] == name) return;
    }
  }

  // The names in the order first seen; the set is spent afterwards.
  [[nodiscard]] std::vector<std::string_view> take() { return std::move(order_); }

private:
  // Words of the name folded in turn, then a full avalanche, since only
  // the low bits pick the slot and names often differ only in their last
  // bytes ("package-1234", "package-1235").
  static std::size_t hashOf(std::string_view name) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL * (name.size() + 1);
    const char* p = name.data();
    std::size_t n = name.size();
    for (; n > 8; p += 8, n -= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, 8);
      h = (h ^ word) * 0xbf58476d1ce4e5b9ULL;
      h ^= h >> 29;
    }
    // The last one to eight bytes: the eight that end the name when it has
    // that many, else the few it has.
    std::uint64_t word = 0;
    if (name.size() >= 8) {
      std::memcpy(&word, name.data() + name.size() - 8, 8);
    } else {
      std::memcpy(&word, p, n);
    }
    h ^= word;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }

  void grow() {
    std::vector<std::uint32_t> bigger(table_.size() * 2);
    const std::size_t mask = bigger.size() - 1;
    for (std::size_t k = 0; k < order_.size(); ++k) {
      std::size_t i = hashOf(order_[k]) & mask;
      while (bigger[i] != 0) i = (i + 1) & mask;
      bigger[i] = static_cast<std::uint32_t>(k + 1);
    }
    table_.swap(bigger);
  }

  std::vector<std::uint32_t> table_;
  std::vector<std::string_view> order_;
};

// The line feeds of a 64-byte block as a bit mask, bit i for p[i].
std::uint64_t lineFeeds(const char* p) {
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  std::uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)));
    mask |= static_cast<std::uint64_t>(bits) << (16 * k);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= static_cast<std::uint64_t>(p[i] == '\n') << i;
  return mask;
#endif
}

// Calls `visit` with every piece of the text between line feeds, the last
// one included. Line feeds are found 64 bytes at a time, which keeps the
// cost per line far below that of a search per line.
template <class Visit> void forEachPiece(std::string_view text, Visit&& visit) {
  const char* pieceStart = text.data();
  const char* block = text.data();
  const char* const stop = text.data() + text.size();
  for (; stop - block >= 64; block += 64) {
    for (std::uint64_t feeds = lineFeeds(block); feeds != 0; feeds &= feeds - 1) {
      const char* feed = block + __builtin_ctzll(feeds);
      visit(std::string_view(pieceStart, static_cast<std::size_t>(feed - pieceStart)));
      pieceStart = feed + 1;
    }
  }
  for (; block < stop; ++block) {
    if (*block == '\n') {
      visit(std::string_view(pieceStart, static_cast<std::size_t>(block - pieceStart)));
      pieceStart = block + 1;
    }
  }
  visit(std::string_view(pieceStart, static_cast<std::size_t>(stop - pieceStart)));
}

// The general handling of one piece.
void takeLine(std::string_view piece, NameSet& names) {
  const std::string_view line = trimLine(piece);
  std::string_view name;
  if (!line.empty() && !startsWithKeyword(line) && nameOfLine(line, name)) names.insert(name);
}

#if defined(__SSE2__)
// Bit i set in `space` when p[i] is ASCII white space, in `special` when it
// is white space, a marker or a non-ASCII byte, for the 32 bytes at p.
struct ByteMasks {
  std::uint32_t space = 0;
  std::uint32_t special = 0;
};

ByteMasks classify32(const char* p) {
  ByteMasks masks;
  for (int k = 0; k < 2; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // Tab to carriage return: 9 to 13, that is bytes - 9 at most 4 unsigned.
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(9));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(4)), offset);
    const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), control);
    const __m128i marker = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':')),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('<'))),
                                        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('>')),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('|'))));
    const auto spaceBits = static_cast<std::uint32_t>(_mm_movemask_epi8(space));
    // movemask of the bytes themselves gives the non-ASCII ones.
    const auto specialBits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(space, marker)) |
                                                        _mm_movemask_epi8(bytes));
    masks.space |= spaceBits << (16 * k);
    masks.special |= specialBits << (16 * k);
  }
  return masks;
}

// The common shapes of a piece decided without a loop per byte: a keyword
// line after up to seven blanks, white space only, or a short bare name
// followed by nothing but ASCII white space. False leaves the piece to
// takeLine; so does every piece whose 32 bytes would reach past the
// listing.
bool takeShortLine(std::string_view piece, const char* stop, NameSet& names) {
  if (stop - piece.data() < 32) return false;
  // Leading blanks from one 8-byte word, little-endian as x86 is.
  std::uint64_t word = 0;
  std::memcpy(&word, piece.data(), 8);
  const std::uint64_t blanks = word ^ 0x2020202020202020ULL;
  const unsigned start = blanks == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(blanks)) / 8;
  if (start >= piece.size()) return true;
  if (start == 8) return false;
  const std::uint8_t first = classOf(piece[start]);
  if (first == kSpace || first == kNonAscii) return false;
  const std::string_view rest = piece.substr(start);
  if (startsWithKeyword(rest)) return true;

  if (piece.size() > 32) return false;
  const ByteMasks masks = classify32(piece.data());
  const std::uint32_t inPiece = piece.size() == 32 ? ~0U : (1U << piece.size()) - 1;
  const std::uint32_t after = masks.special & inPiece & (~0U << start);
  if (after == 0) {
    names.insert(rest);
    return true;
  }
  const auto end = static_cast<unsigned>(__builtin_ctz(after));
  const std::uint32_t tail = inPiece & (~0U << end);
  if ((masks.space & tail) != tail) return false;
  names.insert(piece.substr(start, end - start));
  return true;
}
#endif

} // namespace

std::vector<std::string_view> Solver::parseAptOutput(std::string_view output) const {
  NameSet names(output.size());
  const char* const stop = output.data() + output.size();
  forEachPiece(output, [&names, stop](std::string_view piece) {
#if defined(__SSE2__)
    if (takeShortLine(piece, stop, names)) return;
#endif
    takeLine(piece, names);
  });
  return names.take();
}

} // namespace tessellon::apt

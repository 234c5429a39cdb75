// The text forms: quoting, lists, durations, UTF-8 and case.

#include "base/text.h"

#include <fmt/format.h>

#include <clocale>
#include <cstdint>
#include <cwctype>

namespace tessellon {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Characters that a quoted text shows as escapes although they are valid:
// controls, format characters and every space but U+0020.
bool isPrintable(char32_t c) {
  if (c < 0x20 || c == 0x7f) return false;
  if (c < 0x7f) return true;
  if (c >= 0x80 && c <= 0xa0) return false;
  if (c == 0xad) return false;
  // U+0020 has already been accepted above, so this rejects only the other spaces.
  if (IsUnicodeSpace(c)) return false;
  if ((c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f)) return false;
  if (c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb)) return false;
  if (c >= 0xd800 && c <= 0xdfff) return false;
  // The last two code points of each plane are noncharacters; masking drops the plane and the
  // lowest bit, so U+1FFFF gives 0xfffe and is caught like U+FFFF.
  if ((c & 0xfffe) == 0xfffe || (c >= 0xfdd0 && c <= 0xfdef)) return false;
  // Private-use characters have no agreed glyph; the next check covers planes 15 and 16 as well.
  if (c >= 0xe000 && c <= 0xf8ff) return false;
  if (c >= 0xf0000) return false;
  return true;
}

void appendEscape(std::string& out, char32_t c, char quote) {
  switch (c) {
  case '\a': out += "\\a"; return;
  case '\b': out += "\\b"; return;
  case '\f': out += "\\f"; return;
  case '\n': out += "\\n"; return;
  case '\r': out += "\\r"; return;
  case '\t': out += "\\t"; return;
  case '\v': out += "\\v"; return;
  case '\\': out += "\\\\"; return;
  default: break;
  }
  // Only the surrounding quote mark is escaped, so an apostrophe inside double quotes stays bare.
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return;
  }
  if (isPrintable(c)) {
    AppendUtf8(out, c);
  } else if (c < 0x80) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  } else if (c < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<std::uint32_t>(c));
  }
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Appends `text`: each byte that begins no valid UTF-8 sequence as \xNN, each
// character through `append`, which gets the code point and its bytes.
template <class Append> void appendEscaped(std::string& out, std::string_view text, Append append) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const char32_t c = DecodeUtf8(text, i, length);
    if (c == 0xfffd && length == 1 && static_cast<unsigned char>(text[i]) >= 0x80) {
      const auto b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    } else {
      append(c, text.substr(i, length));
    }
    i += length;
  }
}

// Formats value / 10^digits with up to `digits` fractional digits, dropping
// trailing zeros (and the point when nothing remains).
std::string formatFraction(std::uint64_t value, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string text = std::to_string(value / scale);
  std::uint64_t fraction = value % scale;
  if (fraction == 0) return text;
  // Padding keeps the leading zeros of the fraction: 1050000 with 6 digits leaves 50000, written
  // as "050000", then trimmed to "05" for "1.05".
  std::string fractionText = fmt::format("{:0{}}", fraction, digits);
  while (!fractionText.empty() && fractionText.back() == '0') fractionText.pop_back();
  return text + "." + fractionText;
}

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

locale_t utf8Locale() {
  // Created on first use and kept for the life of the process. A failed creation is kept as null
  // too, which the callers must test before using it.
  static const locale_t kUtf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return kUtf8;
}

} // namespace

char32_t ToLowerCodePoint(char32_t c) {
  // ASCII is mapped without the locale, so it works even when the locale could not be created.
  if (c < 0x80) return static_cast<char32_t>(lowerAscii(static_cast<char>(c)));
  const locale_t utf8 = utf8Locale();
  if (utf8 == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
}

char32_t ToUpperCodePoint(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(upperAscii(static_cast<char>(c)));
  const locale_t utf8 = utf8Locale();
  if (utf8 == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), utf8));
}

// Requires pos < text.size(), as the first byte is read unchecked.
char32_t DecodeUtf8(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  // Set before any check, so that each early return for malformed input consumes a single byte and
  // the next call can resynchronize.
  length = 1;
  if (b0 < 0x80) return b0;
  int extra = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if ((b0 & 0xe0) == 0xc0) {
    // `minimum` is the smallest code point that needs this sequence length; the final check uses
    // it to reject overlong forms such as C0 AF, which would yield 0x2f.
    extra = 1, c = b0 & 0x1f, minimum = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    extra = 2, c = b0 & 0x0f, minimum = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    extra = 3, c = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0xfffd;
  }
  // pos + extra is the index of the last byte needed, so equality with the size already means a
  // truncated sequence.
  if (pos + extra >= text.size()) return 0xfffd;
  for (int i = 1; i <= extra; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xc0) != 0x80) return 0xfffd;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20ac.
    c = (c << 6) | (b & 0x3f);
  }
  if (c < minimum || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0xfffd;
  length = static_cast<std::size_t>(extra) + 1;
  return c;
}

// The code point is not validated here: a surrogate would be written as three bytes that
// DecodeUtf8 rejects.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
  case '\t':
  case '\n':
  case '\v':
  case '\f':
  case '\r':
  case ' ':
  case 0x85:
  case 0xa0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202f:
  case 0x205f:
  case 0x3000: return true;
  // U+200B lies just past this range and is not white space, so trimming keeps it; isPrintable
  // excludes it separately.
  default: return c >= 0x2000 && c <= 0x200a;
  }
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    const char32_t c = DecodeUtf8(text, begin, length);
    // A malformed byte decodes to U+FFFD, which is no space, so it ends the trimming and is kept.
    if (!IsUnicodeSpace(c)) break;
    begin += length;
  }
  return TrimRightUnicodeSpace(text.substr(begin));
}

std::string_view TrimRightUnicodeSpace(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last code point, so that only the tail
    // is read: listings trim every line.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80 && end - start < 4) --start;
    std::size_t length = 0;
    const char32_t c = DecodeUtf8(text, start, length);
    // The decoded character must end exactly at `end`. For a space followed by a stray 0x80, the
    // step back lands on the space, whose length 1 falls short of `end`; without this test the
    // stray byte would be trimmed with it.
    if (start + length != end || !IsUnicodeSpace(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string ToLowerAscii(std::string text) {
  for (char& c : text) c = lowerAscii(c);
  return text;
}

std::string ToUpperAscii(std::string text) {
  for (char& c : text) c = upperAscii(c);
  return text;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  appendEscaped(out, text, [&out](char32_t c, std::string_view /*bytes*/) { appendEscape(out, c, '"'); });
  out += '"';
  return out;
}

std::string QuoteChar(std::string_view character) {
  std::string out = "'";
  appendEscaped(out, character, [&out](char32_t c, std::string_view /*bytes*/) { appendEscape(out, c, '\''); });
  out += '\'';
  return out;
}

std::string EscapeControls(std::string_view text, Layout layout) {
  std::string out;
  appendEscaped(out, text, [&out, layout](char32_t c, std::string_view bytes) {
    const bool kept = layout == Layout::kKept && (c == '\n' || c == '\t');
    // A control character is never the quote, so the quote given is moot.
    if (isControl(c) && !kept) {
      appendEscape(out, c, '"');
    } else {
      out.append(bytes);
    }
  });
  return out;
}

std::string FormatList(const std::vector<std::string>& items) { return "[" + Join(items, " ") + "]"; }

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Empty items still get their separator, so "a", "" and "b" joined with a comma give "a,,b".
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const std::int64_t ns = duration.count();
  if (ns == 0) return "0s";
  const bool negative = ns < 0;
  // Negate in unsigned arithmetic so the most negative value stays exact.
  const std::uint64_t u = negative ? ~static_cast<std::uint64_t>(ns) + 1 : static_cast<std::uint64_t>(ns);
  std::string text;
  constexpr std::uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  if (u < kSecond) {
    if (u < kMicro) {
      text = std::to_string(u) + "ns";
    } else if (u < kMilli) {
      text = formatFraction(u, 3) + "µs";
    } else {
      text = formatFraction(u, 6) + "ms";
    }
  } else {
    // Seconds keep their fraction in nanoseconds: 90.5 s leaves 30500000000 here and one whole
    // minute, giving "1m30.5s".
    const std::uint64_t secondsNs = u % (60 * kSecond);
    const std::uint64_t minutesTotal = u / (60 * kSecond);
    const std::uint64_t hours = minutesTotal / 60;
    const std::uint64_t minutes = minutesTotal % 60;
    if (hours > 0) text += std::to_string(hours) + "h";
    // Once hours are shown, zero minutes are shown too, and seconds always follow: 3600 s reads
    // "1h0m0s".
    if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
    text += formatFraction(secondsNs, 9) + "s";
  }
  return negative ? "-" + text : text;
}

} // namespace tessellon

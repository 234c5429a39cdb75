#pragma once

// Text forms: quoting with escapes, lists and durations, UTF-8 decoding,
// Unicode spaces and ASCII case.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon {

// A text quoted: double quotes, with backslash escapes for quotes,
// backslashes, control and other non-printable characters and invalid UTF-8.
[[nodiscard]] std::string Quote(std::string_view text);

// A single character, given as its UTF-8 bytes, quoted: single quotes with
// the escapes of Quote ('v', '\'', '\n', 'ü'; a byte that begins no valid
// sequence as '\xff').
[[nodiscard]] std::string QuoteChar(std::string_view character);

// Whether EscapeControls keeps the line feed and the tab, the two controls
// that lay out a text of several lines.
enum class Layout { kEscaped, kKept };

// The text unquoted, with only its control characters (C0, DEL and C1) and
// the bytes of invalid UTF-8 escaped as Quote escapes them ("\x1b[2J",
// "a\nb", "\xff"): for a user's word echoed inside a message, which must not
// reach a terminal raw. Every other byte, backslashes and quotes included,
// stays as it is, so escaping twice changes nothing more. With Layout::kKept
// line feeds and tabs stay too: for a message that may span lines by design,
// whose words were escaped where they went in.
[[nodiscard]] std::string EscapeControls(std::string_view text, Layout layout = Layout::kEscaped);

// The text form of a list of texts: "[base-files systemd]".
[[nodiscard]] std::string FormatList(const std::vector<std::string>& items);

// The compact text form of a duration: "0s", "42ns", "250µs", "1.5ms", "3.2s", "1m30s",
// "1h0m5s"; negative durations carry a leading minus sign.
[[nodiscard]] std::string FormatDuration(std::chrono::nanoseconds duration);

// The items joined with the separator.
[[nodiscard]] std::string Join(const std::vector<std::string>& items, std::string_view separator);

// Decodes one UTF-8 code point at text[pos]; sets `length` to the bytes used.
// Invalid or truncated sequences give U+FFFD with length 1.
[[nodiscard]] char32_t DecodeUtf8(std::string_view text, std::size_t pos, std::size_t& length);

// Appends the UTF-8 encoding of a code point.
void AppendUtf8(std::string& out, char32_t codePoint);

// True for the Unicode white-space characters: tab, line feed, vertical tab,
// form feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool IsUnicodeSpace(char32_t c);

// The lower- and upper-case forms of a code point, from the Unicode tables
// of the C.UTF-8 locale whatever the process's locale (ASCII only when that
// locale is missing).
[[nodiscard]] char32_t ToLowerCodePoint(char32_t c);
[[nodiscard]] char32_t ToUpperCodePoint(char32_t c);

// The text without leading and trailing Unicode white space.
[[nodiscard]] std::string_view TrimUnicodeSpace(std::string_view text);

// The text without trailing Unicode white space.
[[nodiscard]] std::string_view TrimRightUnicodeSpace(std::string_view text);

// The text with its ASCII letters in lower or upper case; every other byte,
// UTF-8 sequences included, stays as it is.
[[nodiscard]] std::string ToLowerAscii(std::string text);
[[nodiscard]] std::string ToUpperAscii(std::string text);

} // namespace tessellon

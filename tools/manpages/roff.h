#pragma once

// The roff forms of the manual pages: escapes, fonts, and the help texts'
// paragraphs, lists and examples.

#include <string>
#include <string_view>

namespace tessellon::manpages {

// `text` as it may stand on a roff text line: backslashes and hyphens
// escaped (so options copy as typed), and a line that would start with a
// control character ('.' or '\'') guarded.
[[nodiscard]] std::string Escape(std::string_view text);

// `text` in bold or italics, escaped, back to the roman font after it.
[[nodiscard]] std::string Bold(std::string_view text);
[[nodiscard]] std::string Italic(std::string_view text);

// A help text as roff paragraphs: an empty line starts a new paragraph,
// lines indented by blanks or a tab stand as they are in an indented
// literal block (without their common indentation), lines starting with
// "- " become bullet items; other lines are filled text. Starts with a
// paragraph macro, so it can follow a heading or another paragraph.
[[nodiscard]] std::string TextToRoff(std::string_view text);

// Examples in the help's form as roff: a line "# caption" (indented like
// the commands) becomes a paragraph, the command lines below it a literal
// block; empty lines separate the examples.
[[nodiscard]] std::string ExamplesToRoff(std::string_view text);

} // namespace tessellon::manpages

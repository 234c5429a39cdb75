// The roff writer.

#include "roff.h"

#include <algorithm>
#include <vector>

namespace tessellon::manpages {

namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // With <=, text ending in a newline yields a final empty line, and empty text yields one empty
  // line.
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    // Blank-only lines become empty here, so a line that passes isIndented has a non-blank
    // character and indentation finds it.
    std::string_view line = text.substr(pos, end - pos);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

bool isIndented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

std::size_t indentation(std::string_view line) { return line.find_first_not_of(" \t"); }

// Lines kept as written, inside an indented literal block; the indentation
// they share is dropped.
std::string literalBlock(const std::vector<std::string_view>& lines) {
  // Lines indented by 4 and 6 give 4, so the second keeps two blanks. The lines must not be empty.
  std::size_t common = std::string_view::npos;
  for (const std::string_view line : lines) common = std::min(common, indentation(line));
  std::string out = ".RS 4\n.EX\n";
  for (const std::string_view line : lines) out += Escape(line.substr(common)) + "\n";
  return out + ".EE\n.RE\n";
}

} // namespace

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool lineStart = true;
  for (const char c : text) {
    // Tested before lineStart is updated, so the guard precedes the character: ".a-b" becomes
    // "\&.a\-b".
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Bold(std::string_view text) { return "\\fB" + Escape(text) + "\\fR"; }

std::string Italic(std::string_view text) { return "\\fI" + Escape(text) + "\\fR"; }

std::string TextToRoff(std::string_view text) {
  enum class Kind { kText, kLiteral, kBullet };
  const std::vector<std::string_view> lines = splitLines(text);
  std::string out;
  bool paragraphStart = true;
  bool afterBlock = false; // a list or literal block, left by a new paragraph
  for (std::size_t i = 0; i < lines.size();) {
    const std::string_view line = lines[i];
    if (line.empty()) {
      paragraphStart = true;
      ++i;
      continue;
    }
    // Indentation is tested first, so an indented "- x" is literal. A lone "-" is text, its
    // trailing blank being gone.
    const Kind kind = isIndented(line) ? Kind::kLiteral : line.starts_with("- ") ? Kind::kBullet : Kind::kText;
    if (kind == Kind::kLiteral) {
      std::vector<std::string_view> block;
      for (; i < lines.size() && isIndented(lines[i]); ++i) block.push_back(lines[i]);
      if (paragraphStart || afterBlock) out += ".PP\n";
      out += literalBlock(block);
      afterBlock = true;
    } else if (kind == Kind::kBullet) {
      // afterBlock is not tested, as .IP starts its own paragraph.
      if (paragraphStart) out += ".PP\n";
      out += ".IP \\(bu 2\n" + Escape(line.substr(2)) + "\n";
      ++i;
      afterBlock = true;
    } else {
      // Without the afterBlock test, text right below a bullet would join that item.
      if (paragraphStart || afterBlock) out += ".PP\n";
      out += Escape(line) + "\n";
      ++i;
      afterBlock = false;
    }
    paragraphStart = false;
  }
  return out;
}

std::string ExamplesToRoff(std::string_view text) {
  const std::vector<std::string_view> lines = splitLines(text);
  std::string out;
  for (std::size_t i = 0; i < lines.size();) {
    if (lines[i].empty()) {
      ++i;
      continue;
    }
    std::vector<std::string_view> commands;
    out += ".PP\n";
    for (; i < lines.size() && !lines[i].empty(); ++i) {
      const std::string_view line = lines[i].substr(std::min(indentation(lines[i]), lines[i].size()));
      if (line.starts_with("# ")) {
        // "# Build all" gives "Build all:", while a caption ending in ':' or '.' stays as it is.
        out += Escape(line.substr(2)) + (line.ends_with(':') || line.ends_with('.') ? "\n" : ":\n");
      } else {
        // Keeps the indentation for literalBlock to measure. Captions are written at once, so they
        // precede all commands of their example.
        commands.push_back(lines[i]);
      }
    }
    if (!commands.empty()) out += literalBlock(commands);
  }
  return out;
}

} // namespace tessellon::manpages

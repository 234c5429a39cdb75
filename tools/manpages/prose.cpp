// Reading the manual pages' text files and rendering their blocks as roff.

#include "prose.h"

#include "base/paths.h"
#include "base/text.h"
#include "roff.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tessellon::manpages {

namespace {

std::string_view trimRight(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool isIndented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// The block name of a "[name]" line, or nothing.
std::string_view blockName(std::string_view line) {
  if (line.size() < 3 || line.front() != '[' || line.back() != ']') return {};
  const std::string_view name = line.substr(1, line.size() - 2);
  const bool plain = std::all_of(name.begin(), name.end(),
                                 [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
  return plain ? name : std::string_view();
}

// `text` escaped for roff where it does not start a line.
std::string escapeInside(std::string_view text) { return Escape("x" + std::string(text)).substr(1); }

} // namespace

Result<Prose> Prose::Load(const std::string& dir, Facts facts) {
  Prose prose;
  prose.facts_ = std::move(facts);
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 3 && name.ends_with(".in")) files.push_back(name.substr(0, name.size() - 3));
  }
  if (error) return Wrap(NewPathError("open", dir, error.value()), "reading the manual pages' text");
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    const std::string path = fmt::format("{}/{}.in", dir, file);
    Result<std::string> text = ReadFile(path);
    if (!text) return Wrap(text.error(), "reading the manual pages' text");
    Block* current = nullptr;
    bool paragraphOpen = false;
    std::size_t lineNumber = 0;
    std::size_t pos = 0;
    while (pos < text->size()) {
      const std::size_t end = std::min(text->find('\n', pos), text->size());
      const std::string_view line = trimRight(std::string_view(*text).substr(pos, end - pos));
      pos = end + 1;
      ++lineNumber;
      if (line.starts_with("#")) continue;
      if (const std::string_view name = blockName(line); !name.empty()) {
        const std::string key = fmt::format("{}.{}", file, name);
        if (prose.blocks_.contains(key)) return Errorf("{}:{}: block [{}] given twice", path, lineNumber, name);
        current = &prose.blocks_[key];
        current->file = path;
        paragraphOpen = false;
        continue;
      }
      if (line.empty()) {
        paragraphOpen = false;
        continue;
      }
      if (current == nullptr) return Errorf("{}:{}: text before the first [block] line", path, lineNumber);
      if (!paragraphOpen) current->paragraphs.emplace_back();
      current->paragraphs.back().emplace_back(line);
      paragraphOpen = true;
    }
  }
  return prose;
}

const Prose::Block* Prose::find(std::string_view name) const {
  used_.emplace(name);
  const auto it = blocks_.find(name);
  if (it == blocks_.end()) {
    problem(fmt::format("no block [{}]", name));
    return nullptr;
  }
  return &it->second;
}

void Prose::problem(std::string message) const { problems_.push_back(std::move(message)); }

std::string Prose::substitute(std::string_view block, std::string_view text, const Facts& extra) const {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('@', pos);
    const std::size_t close = open == std::string_view::npos ? open : text.find('@', open + 1);
    if (close == std::string_view::npos) {
      if (open != std::string_view::npos) problem(fmt::format("[{}]: an @ without its closing @", block));
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, open - pos);
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (const auto it = extra.find(name); it != extra.end()) {
      out += it->second;
    } else if (const auto fact = facts_.find(name); fact != facts_.end()) {
      out += fact->second;
    } else {
      problem(fmt::format("[{}]: unknown fact @{}@", block, name));
    }
    pos = close + 1;
  }
  return out;
}

// One paragraph's lines joined and rendered: *italics*, **bold**, the rest
// escaped.
std::string Prose::render(std::string_view block, const std::vector<std::string>& lines, const Facts& extra) const {
  std::vector<std::string> trimmed;
  trimmed.reserve(lines.size());
  for (const std::string& line : lines) trimmed.emplace_back(TrimUnicodeSpace(line));
  const std::string text = substitute(block, Join(trimmed, " "), extra);
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t star = text.find('*', pos);
    const std::string_view plain = std::string_view(text).substr(pos, star - pos);
    out += pos == 0 ? Escape(plain) : escapeInside(plain);
    if (star == std::string::npos) break;
    const bool bold = text.compare(star, 2, "**") == 0;
    const std::string_view marker = bold ? "**" : "*";
    const std::size_t end = text.find(marker, star + marker.size());
    if (end == std::string::npos) {
      problem(fmt::format("[{}]: a {} without its closing {}", block, marker, marker));
      break;
    }
    const std::string_view inner = std::string_view(text).substr(star + marker.size(), end - star - marker.size());
    out += bold ? Bold(inner) : Italic(inner);
    pos = end + marker.size();
  }
  return out;
}

std::string Prose::Paragraphs(std::string_view block, const Facts& extra) const {
  const Block* found = find(block);
  if (found == nullptr) return "";
  std::string out;
  for (const std::vector<std::string>& lines : found->paragraphs) {
    if (isIndented(lines.front())) {
      std::size_t common = std::string::npos;
      for (const std::string& line : lines) common = std::min(common, line.find_first_not_of(" \t"));
      std::vector<std::string> kept;
      kept.reserve(lines.size());
      for (const std::string& line : lines) kept.push_back(substitute(block, line.substr(common), extra));
      out += ".RS 4\n.EX\n" + Escape(Join(kept, "\n")) + "\n.EE\n.RE\n";
    } else {
      out += ".PP\n" + render(block, lines, extra) + "\n";
    }
  }
  return out;
}

std::string Prose::Line(std::string_view block, const Facts& extra) const {
  const Block* found = find(block);
  if (found == nullptr) return "";
  if (found->paragraphs.size() != 1 || isIndented(found->paragraphs.front().front())) {
    problem(fmt::format("[{}] in {}: one paragraph of text expected", block, found->file));
    return "";
  }
  return render(block, found->paragraphs.front(), extra);
}

Error Prose::Check() const {
  std::vector<std::string> problems = problems_;
  for (const auto& [name, block] : blocks_) {
    if (!used_.contains(name)) problems.push_back(fmt::format("block [{}] in {} is never used", name, block.file));
  }
  if (problems.empty()) return {};
  return Errorf("the manual pages' text: {}", Join(problems, "; "));
}

} // namespace tessellon::manpages

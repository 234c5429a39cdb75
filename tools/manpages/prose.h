#pragma once

// The manual pages' prose, read from the text files beside the generator
// (their form is described in pages/README) and rendered as roff.

#include "base/error.h"
#include "base/result.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::manpages {

// Facts the prose names by @name@, by name.
using Facts = std::map<std::string, std::string, std::less<>>;

class Prose {
public:
  // Reads every file NAME.in in `dir`; the blocks are then named
  // "NAME.block". `facts` are the facts every block may name. A file added
  // there is read without a change to the generator, and Check reports its
  // blocks until the pages ask for them.
  [[nodiscard]] static Result<Prose> Load(const std::string& dir, Facts facts);

  // The block's paragraphs as roff, each after a paragraph macro (literal
  // blocks indented, as the help's examples are). `extra` adds facts for
  // this block.
  [[nodiscard]] std::string Paragraphs(std::string_view block, const Facts& extra = {}) const;

  // A block of one paragraph as roff text for one line, such as the body of
  // a tagged paragraph.
  [[nodiscard]] std::string Line(std::string_view block, const Facts& extra = {}) const;

  // What went wrong while the blocks were asked for (an unknown block or
  // fact, a block of the wrong form) and the blocks never asked for; an
  // empty error when all is well.
  [[nodiscard]] Error Check() const;

private:
  struct Block {
    std::string file;
    std::vector<std::vector<std::string>> paragraphs; // lines as written
  };

  Prose() = default;
  const Block* find(std::string_view name) const;
  std::string render(std::string_view block, const std::vector<std::string>& lines, const Facts& extra) const;
  std::string substitute(std::string_view block, std::string_view text, const Facts& extra) const;
  void problem(std::string message) const;

  std::map<std::string, Block, std::less<>> blocks_;
  Facts facts_;
  mutable std::set<std::string, std::less<>> used_;
  mutable std::vector<std::string> problems_;
};

} // namespace tessellon::manpages

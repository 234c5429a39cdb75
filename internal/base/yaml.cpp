// The YAML decoding helpers; nothing yaml-cpp throws gets out.

#include "base/yaml.h"

#include "base/paths.h"
#include "base/text.h"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>

#include <charconv>
#include <exception>
#include <new>
#include <sstream>

namespace tessellon::yaml {

namespace {

// "line L, column C: " with 1-based numbers; empty for a mark that carries
// no position.
std::string position(const YAML::Mark& mark) {
  if (mark.is_null()) return {};
  return fmt::format("line {}, column {}: ", mark.line + 1, mark.column + 1);
}

// How a node reads in a decoding error: the scalar's text quoted, or the
// kind of collection.
std::string describe(const YAML::Node& node) {
  switch (node.Type()) {
  case YAML::NodeType::Scalar: return Quote(node.Scalar());
  case YAML::NodeType::Sequence: return "a sequence";
  case YAML::NodeType::Map: return "a mapping";
  default: return "an undefined value";
  }
}

// A quoted scalar (or one tagged as a string) is text even when it spells a
// number or a boolean.
bool isText(const YAML::Node& node) { return node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str"; }

// Signed 64-bit integers in decimal, 0x hexadecimal or 0o octal notation.
// Leading zeros stay decimal: "010" is ten.
bool parseInteger(std::string_view text, std::int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o')) {
    base = text[1] == 'x' ? 16 : 8;
    text.remove_prefix(2);
  }
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  // Parse the magnitude as unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return false;
    out = magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude > kMax) return false;
    out = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

// Walks a document's events and sums its size with every alias written out:
// one for each node, plus the bytes of each scalar, an alias counting as the
// whole node it names. yaml-cpp shares an aliased node instead of copying
// it, so the tree stays small, but every decoder that walks it meets each
// alias anew. Throws at the node that takes the sum past kMaxExpandedSize.
class ExpansionGuard final : public YAML::EventHandler {
public:
  void OnDocumentStart(const YAML::Mark& /*mark*/) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { leaf(mark, anchor, 1); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    // An alias inside the node it names (a cycle) counts one: decoders
    // follow a cycle only as deep as their records go.
    add(mark, anchor < sizes_.size() ? sizes_[anchor] : 1);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& /*tag*/, YAML::anchor_t anchor,
                const std::string& value) override {
    leaf(mark, anchor, 1 + value.size());
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& /*tag*/, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value /*style*/) override {
    open(mark, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& /*tag*/, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value /*style*/) override {
    open(mark, anchor);
  }
  void OnMapEnd() override { close(); }

private:
  struct Open {
    YAML::anchor_t anchor;
    std::uint64_t start; // the sum before the collection
  };

  void add(const YAML::Mark& mark, std::uint64_t size) {
    total_ += size;
    if (total_ > kMaxExpandedSize) {
      throw YAML::Exception(mark, fmt::format("aliases expand the document beyond {} MiB", kMaxExpandedSize >> 20));
    }
  }
  void leaf(const YAML::Mark& mark, YAML::anchor_t anchor, std::uint64_t size) {
    add(mark, size);
    record(anchor, size);
  }
  void open(const YAML::Mark& mark, YAML::anchor_t anchor) {
    open_.push_back({anchor, total_});
    add(mark, 1);
  }
  void close() {
    const Open done = open_.back();
    open_.pop_back();
    record(done.anchor, total_ - done.start);
  }
  // Anchors are numbered from 1 in the order they appear; a number not
  // recorded yet names a node still open.
  void record(YAML::anchor_t anchor, std::uint64_t size) {
    if (anchor == YAML::NullAnchor) return;
    if (sizes_.size() <= anchor) sizes_.resize(anchor + 1, 1);
    sizes_[anchor] = size;
  }

  std::uint64_t total_ = 0;
  std::vector<Open> open_;
  std::vector<std::uint64_t> sizes_;
};

// Throws when the first document of `text` grows too large through its aliases.
void guardExpansion(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  ExpansionGuard guard;
  parser.HandleNextDocument(guard);
}

} // namespace

Result<std::string> ReadDocument(const std::string& path) {
  return ReadFile(path, kMaxFileSize, Reading::kRegularFile);
}

Error DecodeDocument(const std::string& text, const std::function<Error(const YAML::Node&)>& decode) {
  try {
    guardExpansion(text);
    return decode(YAML::Load(text));
  } catch (const YAML::Exception& e) {
    return NewError(position(e.mark) + e.msg);
  } catch (const std::bad_alloc&) {
    throw; // the program's entry point reports it
  } catch (const std::exception& e) {
    return NewError(e.what());
  } catch (...) {
    return NewError("unknown exception");
  }
}

Error CannotDecode(const YAML::Node& node, std::string_view target) {
  return Errorf("{}cannot decode {} as {}", position(node.Mark()), describe(node), target);
}

Error DuplicateKey(const YAML::Node& key, std::string_view text) {
  return Errorf("{}duplicate key {}", position(key.Mark()), Quote(text));
}

Error DecodeString(const YAML::Node& node, std::string& out) {
  if (node.IsNull()) {
    out.clear();
    return {};
  }
  if (!node.IsScalar()) return CannotDecode(node, "a string");
  out = node.Scalar();
  return {};
}

Error DecodeInteger(const YAML::Node& node, std::int64_t& out) {
  if (node.IsNull()) {
    out = 0;
    return {};
  }
  if (!node.IsScalar() || isText(node) || !parseInteger(node.Scalar(), out)) return CannotDecode(node, "an integer");
  return {};
}

Error DecodeBool(const YAML::Node& node, bool& out) {
  if (node.IsNull()) {
    out = false;
    return {};
  }
  if (!node.IsScalar() || isText(node) || !YAML::convert<bool>::decode(node, out)) {
    return CannotDecode(node, "a boolean");
  }
  return {};
}

Error DecodeRecord(const YAML::Node& node, const std::vector<Field>& fields) {
  if (node.IsNull()) return {};
  if (!node.IsMap()) return CannotDecode(node, "a mapping");
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    for (const Field& field : fields) {
      if (field.key != key) continue;
      if (Error err = field.decode(entry.second)) return err;
      break;
    }
  }
  return {};
}

Field Str(std::string_view key, std::string& out) {
  return {key, [&out](const YAML::Node& n) { return DecodeString(n, out); }};
}

Field Int(std::string_view key, std::int64_t& out) {
  return {key, [&out](const YAML::Node& n) { return DecodeInteger(n, out); }};
}

Field Bool(std::string_view key, bool& out) {
  return {key, [&out](const YAML::Node& n) { return DecodeBool(n, out); }};
}

Field StrList(std::string_view key, std::vector<std::string>& out) {
  return {key, [&out](const YAML::Node& n) { return DecodeList<std::string>(n, out, DecodeString); }};
}

Field Record(std::string_view key, std::vector<Field> fields) {
  return {key, [fields = std::move(fields)](const YAML::Node& n) { return DecodeRecord(n, fields); }};
}

} // namespace tessellon::yaml

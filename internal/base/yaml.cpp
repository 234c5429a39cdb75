#include "base/yaml.h"

#include "base/text.h"

#include <fmt/format.h>

#include <charconv>
#include <exception>
#include <new>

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

} // namespace

Error DecodeDocument(const std::string& text, const std::function<Error(const YAML::Node&)>& decode) {
  try {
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

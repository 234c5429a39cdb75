// The indented JSON writer.

#include "base/json.h"

#include "base/text.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <string_view>

namespace tessellon {

namespace {

using nlohmann::json;

// Standard JSON escapes plus "<", ">" and "&", so the text can sit inside
// markup; invalid UTF-8 becomes \ufffd, so the text is always valid JSON.
void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += static_cast<char>(byte);
        }
      }
      ++i;
      continue;
    }
    std::size_t length = 0;
    const char32_t c = DecodeUtf8(text, i, length);
    // Length tells a decoding failure from a real U+FFFD in the text, which takes three bytes and
    // is copied unchanged. After a failure only one byte is skipped, so decoding resumes at the
    // very next one.
    if (c == 0xfffd && length == 1) {
      out += "\\ufffd";
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

// Appends `value` where `out` ends, so the caller has already written the line's indent and key.
// `depth` is the level of the value itself. On failure `out` keeps the part written so far.
Error appendValue(std::string& out, const json& value, int depth) {
  switch (value.type()) {
  case json::value_t::object:
  case json::value_t::array: {
    const bool isObject = value.is_object();
    if (value.empty()) {
      out += isObject ? "{}" : "[]";
      return {};
    }
    out += isObject ? '{' : '[';
    // Starts the closing bracket's line; members add two more blanks. At depth 1 the bracket is
    // indented by two and its members by four.
    const std::string indent = "\n" + std::string(static_cast<std::size_t>(depth) * 2, ' ');
    bool first = true;
    // The object type keeps its members sorted by key in byte order.
    for (const auto& item : value.items()) {
      if (!first) out += ',';
      first = false;
      out += indent + "  ";
      // items() yields an index as the key of an array element, so keys are written for objects
      // only.
      if (isObject) {
        appendString(out, item.key());
        out += ": ";
      }
      if (Error err = appendValue(out, item.value(), depth + 1)) return err;
    }
    out += indent;
    out += isObject ? '}' : ']';
    return {};
  }
  case json::value_t::string: appendString(out, value.get_ref<const std::string&>()); return {};
  case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return {};
  case json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return {};
  // Kept apart from the signed case because values above 9223372036854775807 do not fit in
  // int64_t.
  case json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return {};
  case json::value_t::number_float: {
    const double number = value.get<double>();
    // JSON has no NaN or infinity, and dump() would silently write them as null.
    if (!std::isfinite(number)) return Errorf("json: unsupported value: {}", number);
    out += value.dump();
    return {};
  }
  case json::value_t::null: out += "null"; return {};
  case json::value_t::binary:
  case json::value_t::discarded: break;
  }
  return NewError("json: unsupported value type");
}

} // namespace

Result<std::string> RenderJson(const nlohmann::json& value) {
  std::string text;
  // An error from any depth ends the rendering, and the partial text is dropped.
  if (Error err = appendValue(text, value, 0)) return err;
  return text;
}

} // namespace tessellon

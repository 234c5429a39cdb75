#pragma once

// YAML decoding helpers: bounded reads, alias expansion within a bound, and
// records, lists and maps decoded by key name with positioned errors.

#include "base/error.h"
#include "base/result.h"

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessellon::yaml {

// The largest YAML file read. The configuration and definitions files hold a
// few KB; yaml-cpp takes up to about 480 bytes of memory per byte of a flow
// mapping, so this keeps the worst file near 128 MB.
inline constexpr std::size_t kMaxFileSize = std::size_t{256} << 10;

// How large a document may grow with every alias written out, counting one
// for each node and each byte of a scalar. Without aliases no file within
// kMaxFileSize comes near it; with them a few lines could otherwise stand
// for gigabytes of decoded text.
inline constexpr std::uint64_t kMaxExpandedSize = std::uint64_t{1} << 20;

// The content of a regular YAML file of at most kMaxFileSize bytes; fails
// as ReadFile does ("read PATH: file is larger than 256 KiB"). Anything else
// at the name, a FIFO or a device, is refused before it is read, so that
// nothing can keep the reader waiting: "open PATH: not a regular file". A
// directory fails at its read ("read PATH: is a directory").
[[nodiscard]] Result<std::string> ReadDocument(const std::string& path);

// Parses the first document of `text` and hands its root node to `decode`.
// A document that grows beyond kMaxExpandedSize through its aliases is
// refused before it is built: "line L, column C: aliases expand the document
// beyond 1 MiB", at the node that crosses the bound. Nothing thrown inside
// gets out but std::bad_alloc, which the program's entry point reports: a
// YAML error reads "line L, column C: message" (without the position when it
// has none), any other exception its own text. Returns the error of `decode`
// otherwise.
Error DecodeDocument(const std::string& text, const std::function<Error(const YAML::Node&)>& decode);

// The error for a node of the wrong kind: "line L, column C: cannot decode
// "text" as a mapping" (a scalar quoted, a collection as "a sequence" or "a
// mapping").
[[nodiscard]] Error CannotDecode(const YAML::Node& node, std::string_view target);

// The error for a key met a second time: "line L, column C: duplicate key
// "text"", at the later one (for an alias, where its node was written).
[[nodiscard]] Error DuplicateKey(const YAML::Node& key, std::string_view text);

// Scalar decoders; a null node gives the empty value. An integer is signed
// 64-bit in decimal, 0x hexadecimal or 0o octal notation, a boolean one of
// YAML's spellings; a quoted scalar is text only.
Error DecodeString(const YAML::Node& node, std::string& out);
Error DecodeInteger(const YAML::Node& node, std::int64_t& out);
Error DecodeBool(const YAML::Node& node, bool& out);

template <class T> using Decoder = std::function<Error(const YAML::Node&, T&)>;

// A sequence decoded item by item; null gives the empty list.
template <class T> Error DecodeList(const YAML::Node& node, std::vector<T>& out, const Decoder<T>& decode);

// A mapping with string keys; null gives the empty map, a later duplicate key wins.
template <class T> Error DecodeMap(const YAML::Node& node, std::map<std::string, T>& out, const Decoder<T>& decode);

// One known key of a record and how to decode its value.
struct Field {
  std::string_view key;
  std::function<Error(const YAML::Node&)> decode;
};

// Decodes the known keys of a mapping; unknown and non-scalar keys are
// ignored and a later duplicate wins. Null is the empty record.
Error DecodeRecord(const YAML::Node& node, const std::vector<Field>& fields);

// Fields bound to the variable that receives the value.
[[nodiscard]] Field Str(std::string_view key, std::string& out);
[[nodiscard]] Field Int(std::string_view key, std::int64_t& out);
[[nodiscard]] Field Bool(std::string_view key, bool& out);
[[nodiscard]] Field StrList(std::string_view key, std::vector<std::string>& out);
[[nodiscard]] Field Record(std::string_view key, std::vector<Field> fields);
template <class T>
[[nodiscard]] Field MapOf(std::string_view key, std::map<std::string, T>& out, Error (*decode)(const YAML::Node&, T&));

// ---------------------------------------------------------------------------

template <class T> Error DecodeList(const YAML::Node& node, std::vector<T>& out, const Decoder<T>& decode) {
  out.clear();
  if (node.IsNull()) return {};
  if (!node.IsSequence()) return CannotDecode(node, "a sequence");
  for (const YAML::Node& item : node) {
    T value{};
    if (Error err = decode(item, value)) return err;
    out.push_back(std::move(value));
  }
  return {};
}

template <class T> Error DecodeMap(const YAML::Node& node, std::map<std::string, T>& out, const Decoder<T>& decode) {
  out.clear();
  if (node.IsNull()) return {};
  if (!node.IsMap()) return CannotDecode(node, "a mapping");
  for (const auto& entry : node) {
    std::string key;
    if (Error err = DecodeString(entry.first, key)) return err;
    T value{};
    if (Error err = decode(entry.second, value)) return err;
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return {};
}

template <class T>
Field MapOf(std::string_view key, std::map<std::string, T>& out, Error (*decode)(const YAML::Node&, T&)) {
  return {key, [&out, decode](const YAML::Node& n) { return DecodeMap<T>(n, out, decode); }};
}

} // namespace tessellon::yaml

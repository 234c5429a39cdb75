#pragma once

// The indented JSON text of a document: sorted keys, HTML-safe escapes.

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tessellon {

// The indented text of a JSON value: object members sorted by key in byte
// order, every member and element on its own line indented by two spaces per
// level, "<", ">" and "&" escaped as \u003c, \u003e and \u0026, a byte that
// is not valid UTF-8 written as \ufffd (other text, U+2028 and U+2029
// included, as it is), and no line feed at the end. Fails with "json:
// unsupported value: nan" (or inf) for a non-finite number and "json:
// unsupported value type" for binary values.
[[nodiscard]] Result<std::string> RenderJson(const nlohmann::json& value);

} // namespace tessellon

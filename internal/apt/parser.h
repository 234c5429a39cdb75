#pragma once

// The reduction of an apt-cache depends listing to package names.

#include <string_view>
#include <vector>

namespace tessellon::apt {

// The distinct package names of an `apt-cache depends` listing, each once, as
// views into `output` (valid as long as it is). Callers must not rely on the
// order; it is the order first seen. Never fails.
[[nodiscard]] std::vector<std::string_view> parseAptOutput(std::string_view output);

} // namespace tessellon::apt

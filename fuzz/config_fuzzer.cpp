// The configuration loader on any file content: no crash and nothing
// thrown; a failure is one of the loader's own messages; a loaded
// configuration is valid and names an active registry that can be queried.

#include "config/config.h"
#include "support.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessellon::fuzzing {
namespace {

// Whether `message` is one of the validation rules' messages.
bool isRuleMessage(std::string_view message) {
  static constexpr std::array<std::string_view, 4> kFixed = {
      "active_registry is required",
      "bootc_base container template is required",
      "bootc_builder container template is required",
      "debian version mappings are required",
  };
  for (const std::string_view fixed : kFixed) {
    if (message == fixed) return true;
  }
  const auto quoted = [message](std::string_view before, std::string_view after) {
    return message.size() >= before.size() + after.size() && message.starts_with(before) && message.ends_with(after);
  };
  return quoted("active registry '", "' not found in registries") || quoted("registry '", "' missing base_url") ||
         quoted("registry '", "' missing namespace");
}

void checkLoad(const std::string& path) {
  const Result<config::Config> loaded = config::LoadConfig(path);
  if (!loaded) {
    const std::string message = loaded.error().Message();
    const std::string parse = "failed to parse config file " + path + ": ";
    const std::string_view invalid = "invalid configuration: ";
    if (message.starts_with(parse)) {
      Check(message.size() > parse.size(), "parse failure without a cause: " + message);
    } else if (message.starts_with(invalid)) {
      Check(isRuleMessage(std::string_view(message).substr(invalid.size())), "unknown validation message: " + message);
    } else {
      Fail("unexpected load failure: " + message);
    }
    return;
  }
  const config::Config& cfg = *loaded;
  if (const Error err = cfg.Validate()) Fail("a loaded configuration fails validation: " + err.Message());
  const Result<config::RegistryConfig> active = cfg.GetActiveRegistry();
  if (!active) Fail("the active registry of a loaded configuration: " + active.error().Message());
  Check(!active->BaseURL.empty() && !active->Namespace.empty(), "the active registry lacks base_url or namespace");
}

} // namespace
} // namespace tessellon::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessellon::fuzzing;
  static MemoryFile file;
  file.Set(std::string_view(reinterpret_cast<const char*>(data), size));
  checkLoad(file.Path());
  return 0;
}

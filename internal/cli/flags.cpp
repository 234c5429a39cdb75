#include "cli/flags.h"

#include "base/text.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>

namespace tessellon::cli {

namespace {

std::string_view KindName(FlagKind kind) {
  switch (kind) {
  case FlagKind::kBool: return "bool";
  case FlagKind::kString: return "string";
  case FlagKind::kStringArray: return "stringArray";
  }
  return "unknown";
}

std::optional<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") return false;
  return std::nullopt;
}

// The flag as error messages name it: "-v, --verbose" or "--config".
std::string DisplayName(const Flag& flag) {
  if (flag.Shorthand() != '\0') return fmt::format("-{}, --{}", flag.Shorthand(), flag.Name());
  return "--" + flag.Name();
}

Error SetFromCommandLine(Flag& flag, std::string_view value) {
  if (Error err = flag.Set(value)) {
    return Errorf("invalid argument {} for {} flag: {}", Quote(value), Quote(DisplayName(flag)), err.Message());
  }
  return {};
}

} // namespace

ValueCompletion CompleteValues(std::vector<std::string> values) {
  return ValueCompletion{ValueCompletion::Kind::kValues, std::move(values)};
}
ValueCompletion CompleteFiles() { return ValueCompletion{ValueCompletion::Kind::kFiles, {}}; }
ValueCompletion CompleteDirectories() { return ValueCompletion{ValueCompletion::Kind::kDirectories, {}}; }

Flag::Flag(FlagKind kind, std::string name, char shorthand, std::string usage)
    : kind_(kind), name_(std::move(name)), shorthand_(shorthand), usage_(std::move(usage)) {}

std::string Flag::DefaultSuffix() const {
  switch (kind_) {
  case FlagKind::kBool: return default_bool_ ? " (default true)" : "";
  case FlagKind::kString: return default_text_.empty() ? "" : " (default " + Quote(default_text_) + ")";
  case FlagKind::kStringArray: return default_list_.empty() ? "" : " (default [" + Join(default_list_, ",") + "])";
  }
  return "";
}

Error Flag::Set(std::string_view value) {
  switch (kind_) {
  case FlagKind::kBool: {
    const std::optional<bool> on = ParseBool(value);
    if (!on) return Errorf("parsing {}: invalid syntax", Quote(value));
    bool_ = *on;
    if (bound_ != nullptr) *bound_ = *on;
    break;
  }
  case FlagKind::kString: text_ = std::string(value); break;
  case FlagKind::kStringArray:
    // The first occurrence replaces the default rather than adding to it.
    if (!changed_) list_.clear();
    list_.emplace_back(value);
    break;
  }
  changed_ = true;
  return {};
}

void Flag::Reset() {
  changed_ = false;
  bool_ = default_bool_;
  text_ = default_text_;
  list_ = default_list_;
  if (bound_ != nullptr) *bound_ = default_bool_;
}

Flag& Flag::SetCompletion(ValueCompletion completion) {
  completion_ = std::move(completion);
  return *this;
}

Flag& FlagSet::define(std::shared_ptr<Flag> flag) {
  if (Flag* taken = Lookup(flag->Name())) {
    assert(false && "flag name defined twice");
    return *taken;
  }
  if (flag->Shorthand() != '\0') {
    if (const Flag* taken = LookupShorthand(flag->Shorthand())) {
      assert(false && "flag shorthand defined twice");
      return *Lookup(taken->Name());
    }
  }
  flag->Reset();
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

Flag& FlagSet::Bool(std::string name, char shorthand, bool value, std::string usage) {
  auto flag = std::make_shared<Flag>(FlagKind::kBool, std::move(name), shorthand, std::move(usage));
  flag->default_bool_ = value;
  return define(std::move(flag));
}

Flag& FlagSet::BoolVar(bool* target, std::string name, char shorthand, bool value, std::string usage) {
  auto flag = std::make_shared<Flag>(FlagKind::kBool, std::move(name), shorthand, std::move(usage));
  flag->default_bool_ = value;
  flag->bound_ = target;
  return define(std::move(flag));
}

Flag& FlagSet::String(std::string name, char shorthand, std::string value, std::string usage) {
  auto flag = std::make_shared<Flag>(FlagKind::kString, std::move(name), shorthand, std::move(usage));
  flag->default_text_ = std::move(value);
  return define(std::move(flag));
}

Flag& FlagSet::StringArray(std::string name, char shorthand, std::vector<std::string> value, std::string usage) {
  auto flag = std::make_shared<Flag>(FlagKind::kStringArray, std::move(name), shorthand, std::move(usage));
  flag->default_list_ = std::move(value);
  return define(std::move(flag));
}

Result<const Flag*> FlagSet::typed(std::string_view name, FlagKind kind) const {
  const Flag* flag = Lookup(name);
  if (flag == nullptr) return Errorf("flag accessed but not defined: {}", name);
  if (flag->Kind() != kind) {
    return Errorf("trying to get {} value of flag of type {}", KindName(kind), KindName(flag->Kind()));
  }
  return flag;
}

Result<std::string> FlagSet::GetString(std::string_view name) const {
  auto flag = typed(name, FlagKind::kString);
  if (!flag) return flag.error();
  return (*flag)->StringValue();
}

Result<std::vector<std::string>> FlagSet::GetStringArray(std::string_view name) const {
  auto flag = typed(name, FlagKind::kStringArray);
  if (!flag) return flag.error();
  return (*flag)->ArrayValue();
}

Result<bool> FlagSet::GetBool(std::string_view name) const {
  auto flag = typed(name, FlagKind::kBool);
  if (!flag) return flag.error();
  return (*flag)->BoolValue();
}

bool FlagSet::Changed(std::string_view name) const {
  const Flag* flag = Lookup(name);
  return flag != nullptr && flag->Changed();
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& flag : flags_) {
    if (flag->Name() == name) return flag.get();
  }
  return nullptr;
}

Flag* FlagSet::Lookup(std::string_view name) {
  for (const auto& flag : flags_) {
    if (flag->Name() == name) return flag.get();
  }
  return nullptr;
}

const Flag* FlagSet::LookupShorthand(char shorthand) const {
  if (shorthand == '\0') return nullptr;
  for (const auto& flag : flags_) {
    if (flag->Shorthand() == shorthand) return flag.get();
  }
  return nullptr;
}

std::vector<const Flag*> FlagSet::All() const {
  std::vector<const Flag*> all;
  all.reserve(flags_.size());
  for (const auto& flag : flags_) all.push_back(flag.get());
  return all;
}

Error FlagSet::parse(const std::vector<std::string>& words, bool lenient, LenientParse& result) {
  std::size_t next = 0;
  while (next < words.size()) {
    const std::string& word = words[next++];
    if (word.size() < 2 || word[0] != '-') {
      result.args.push_back(word);
      continue;
    }

    if (word[1] == '-') {
      if (word.size() == 2) {
        result.terminated = true;
        result.args.insert(result.args.end(), words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
        break;
      }
      const std::string_view body = std::string_view(word).substr(2);
      if (body[0] == '-' || body[0] == '=') {
        if (lenient) continue;
        return Errorf("bad flag syntax: {}", word);
      }
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      Flag* flag = Lookup(name);
      if (flag == nullptr) {
        if (lenient) continue;
        return Errorf("unknown flag: --{}", name);
      }
      std::string value;
      if (equals != std::string_view::npos) {
        value = std::string(body.substr(equals + 1));
      } else if (flag->Kind() == FlagKind::kBool) {
        value = "true";
      } else if (next < words.size()) {
        // The next word is the value even when it looks like a flag.
        value = words[next++];
      } else {
        if (lenient) {
          result.missing_value = flag;
          continue;
        }
        return Errorf("flag needs an argument: {}", word);
      }
      if (Error err = SetFromCommandLine(*flag, value); err && !lenient) return err;
      continue;
    }

    // A cluster of shorthands: on/off ones combine, the first one that takes
    // a value takes the rest of the cluster or else the next word.
    std::string_view cluster = std::string_view(word).substr(1);
    while (!cluster.empty()) {
      const char letter = cluster[0];
      std::string_view rest = cluster.substr(1);
      Flag* flag = nullptr;
      if (const Flag* found = LookupShorthand(letter)) flag = Lookup(found->Name());
      if (flag == nullptr) {
        if (!lenient) return Errorf("unknown shorthand flag: {} in -{}", QuoteChar(letter), cluster);
        if (!rest.empty() && rest[0] == '=') break;
        cluster = rest;
        continue;
      }
      std::string value;
      if (rest.size() > 1 && rest[0] == '=') {
        value = std::string(rest.substr(1));
        rest = {};
      } else if (flag->Kind() == FlagKind::kBool) {
        value = "true";
      } else if (!rest.empty()) {
        value = std::string(rest);
        rest = {};
      } else if (next < words.size()) {
        value = words[next++];
      } else {
        if (lenient) {
          result.missing_value = flag;
          break;
        }
        return Errorf("flag needs an argument: {} in -{}", QuoteChar(letter), cluster);
      }
      if (Error err = SetFromCommandLine(*flag, value); err && !lenient) return err;
      cluster = rest;
    }
  }
  return {};
}

Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& words) {
  LenientParse result;
  if (Error err = parse(words, false, result)) return err;
  return std::move(result.args);
}

LenientParse FlagSet::ParseLenient(const std::vector<std::string>& words) {
  LenientParse result;
  (void)parse(words, true, result); // a lenient parse reports nothing
  return result;
}

void FlagSet::Reset() {
  for (const auto& flag : flags_) flag->Reset();
}

void FlagSet::AddShared(const std::shared_ptr<Flag>& flag) {
  if (Lookup(flag->Name()) == nullptr) flags_.push_back(flag);
}

std::shared_ptr<Flag> FlagSet::Shared(std::string_view name) const {
  for (const auto& flag : flags_) {
    if (flag->Name() == name) return flag;
  }
  return nullptr;
}

FlagSet FlagSet::DetachedCopy() const {
  FlagSet copy;
  for (const auto& flag : flags_) {
    auto own = std::make_shared<Flag>(*flag);
    own->bound_ = nullptr;
    own->Reset();
    copy.flags_.push_back(std::move(own));
  }
  return copy;
}

std::vector<const Flag*> SortedByName(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  return flags;
}

} // namespace tessellon::cli

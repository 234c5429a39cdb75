// Flag sets: definition, parsing in every form, getters and resets.

#include "cli/flags.h"

#include "base/text.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>

namespace tessellon::cli {

namespace {

std::string_view kindName(FlagKind kind) {
  switch (kind) {
  case FlagKind::kBool: return "bool";
  case FlagKind::kString: return "string";
  case FlagKind::kStringArray: return "stringArray";
  }
  return "unknown";
}

// Only these twelve spellings count. Others such as "yes", "tRUE" or an empty text give nullopt,
// which Flag::Set turns into an error, so "--verbose=" fails for an on/off flag.
std::optional<bool> parseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") return false;
  return std::nullopt;
}

// The flag as error messages name it: "-v, --verbose" or "--config".
std::string displayName(const Flag& flag) {
  if (flag.Shorthand() != '\0') return fmt::format("-{}, --{}", flag.Shorthand(), flag.Name());
  return "--" + flag.Name();
}

// Wraps the flag's own error with the value and the flag's display name. Setting an on/off flag
// "verbose" with shorthand 'v' to "maybe" reads: invalid argument "maybe" for "-v, --verbose"
// flag: parsing "maybe": invalid syntax.
Error setFromCommandLine(Flag& flag, std::string_view value) {
  if (Error err = flag.Set(value)) {
    return Errorf("invalid argument {} for {} flag: {}", Quote(value), Quote(displayName(flag)), err.Message());
  }
  return {};
}

// Whether a parse fails on what it cannot use or skips it.
enum class Parsing { kStrict, kLenient };

// One pass over the words of a command line, setting flag values and
// collecting the positional arguments. A strict pass ends at the first
// error; a lenient one skips the word or letter the error concerns.
class WordParser {
public:
  // The parser keeps references, so the flag set, the words and the result must outlive it. Its
  // position is not rewound, so one object serves one Run.
  WordParser(FlagSet& flags, const std::vector<std::string>& words, Parsing mode, LenientParse& result)
      : flags_(flags), words_(words), mode_(mode), result_(result) {}

  Error Run() {
    while (next_ < words_.size()) {
      // The position moves past the word before it is handled, so that takeValue finds the
      // following word at next_.
      const std::string& word = words_[next_++];
      if (word == "--") {
        // Completion reads this mark to stop offering flags. The words after "--" are all
        // positional, even those that begin with "-".
        result_.terminated = true;
        result_.args.insert(result_.args.end(), words_.begin() + static_cast<std::ptrdiff_t>(next_), words_.end());
        break;
      }
      Error err;
      // An empty word and a lone "-" are positional arguments, not flags.
      if (word.size() < 2 || word[0] != '-') {
        result_.args.push_back(word);
      } else if (word[1] == '-') {
        err = longFlag(word);
      } else {
        err = cluster(word);
      }
      // A lenient pass drops the error here and goes on with the next word; what earlier words set
      // stays set.
      if (err && mode_ == Parsing::kStrict) return err;
    }
    return {};
  }

private:
  // "--name", "--name=value" or "--name value".
  Error longFlag(std::string_view word) {
    // Run has already taken a bare "--", so the body holds at least one character and body[0]
    // exists.
    const std::string_view body = word.substr(2);
    if (body[0] == '-' || body[0] == '=') return Errorf("bad flag syntax: {}", EscapeControls(word));
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    Flag* flag = flags_.Lookup(name);
    if (flag == nullptr) return Errorf("unknown flag: --{}", EscapeControls(name));
    std::optional<std::string_view> attached;
    // An empty text after "=" still counts as attached: "--config=" sets an empty string and does
    // not take the next word. Only the first "=" splits, so "--config=a=b" gives "a=b".
    if (equals != std::string_view::npos) attached = body.substr(equals + 1);
    const std::optional<std::string> value = takeValue(*flag, attached);
    // This happens only when nothing was attached, so the word is just "--" and the name of a
    // defined flag.
    if (!value) return Errorf("flag needs an argument: {}", word);
    return setFromCommandLine(*flag, *value);
  }

  // A cluster of shorthands: on/off ones combine, the first one that takes
  // a value takes the rest of the cluster or else the next word.
  Error cluster(std::string_view word) {
    std::string_view letters = word.substr(1);
    while (!letters.empty()) {
      // Shorthands are ASCII; any other letter is one whole UTF-8 character,
      // so that "-ü" is named as such.
      std::size_t length = 1;
      (void)DecodeUtf8(letters, 0, length);
      const std::string_view letter = letters.substr(0, length);
      std::string_view rest = letters.substr(length);
      Flag* flag = nullptr;
      if (length == 1) {
        // LookupShorthand yields a const flag; the second lookup, by name, gets the same flag in a
        // form that can be set.
        if (const Flag* found = flags_.LookupShorthand(letter[0])) flag = flags_.Lookup(found->Name());
      }
      if (flag == nullptr) {
        if (mode_ == Parsing::kStrict) {
          return Errorf("unknown shorthand flag: {} in -{}", QuoteChar(letter), EscapeControls(letters));
        }
        // Skipped with the value it may have after "=".
        if (!rest.empty() && rest[0] == '=') break;
        // Only the unknown letter is dropped and the rest of the cluster is still read: with 'v'
        // defined and 'x' not, "-xv" sets 'v'.
        letters = rest;
        continue;
      }
      std::optional<std::string_view> attached;
      // For a string flag 'o', "-o=a" and "-oa" both give "a". A lone "=" at the end is not a
      // separator, so "-o=" gives the value "=". An on/off flag takes attached text only after
      // "=", as in "-v=false"; in "-vq" the 'q' is the next shorthand.
      if (rest.size() > 1 && rest[0] == '=') {
        attached = rest.substr(1);
      } else if (flag->Kind() != FlagKind::kBool && !rest.empty()) {
        attached = rest;
      }
      // An attached value uses up the cluster, so the loop must end. Otherwise its characters
      // would be read again as shorthands.
      if (attached) rest = {};
      const std::optional<std::string> value = takeValue(*flag, attached);
      if (!value) return Errorf("flag needs an argument: {} in -{}", QuoteChar(letter), EscapeControls(letters));
      if (Error err = setFromCommandLine(*flag, *value); err && mode_ == Parsing::kStrict) return err;
      letters = rest;
    }
    return {};
  }

  // The flag's value: the text attached to it in its word, "true" for an
  // on/off flag without one, else the next word, even one that looks like a
  // flag. None when the words end first; the flag is then noted as missing
  // its value.
  std::optional<std::string> takeValue(const Flag& flag, std::optional<std::string_view> attached) {
    // The order matters: an on/off flag never reaches the next word, so "--verbose false" turns
    // the flag on and leaves "false" as a positional argument.
    if (attached) return std::string(*attached);
    if (flag.Kind() == FlagKind::kBool) return "true";
    if (next_ < words_.size()) return words_[next_++];
    // Completion uses this to offer the flag's values for the word being typed. The pointer refers
    // to a flag of the parsed set and is valid only while that flag lives.
    result_.missingValue = &flag;
    return std::nullopt;
  }

  FlagSet& flags_;
  const std::vector<std::string>& words_;
  Parsing mode_;
  LenientParse& result_;
  // Index of the first word not yet consumed, advanced by both Run and takeValue.
  std::size_t next_ = 0;
};

} // namespace

ValueCompletion CompleteValues(std::vector<std::string> values) {
  return ValueCompletion{ValueCompletion::Kind::kValues, std::move(values)};
}
ValueCompletion CompleteFiles() { return ValueCompletion{ValueCompletion::Kind::kFiles, {}}; }
ValueCompletion CompleteDirectories() { return ValueCompletion{ValueCompletion::Kind::kDirectories, {}}; }

Flag::Flag(FlagKind kind, std::string name, char shorthand, std::string usage)
    : kind_(kind), name_(std::move(name)), shorthand_(shorthand), usage_(std::move(usage)) {}

// Text to append to a flag's usage, with a leading blank. A default of false, an empty string or
// an empty list gives nothing; a list of a and b gives " (default [a,b])".
std::string Flag::DefaultSuffix() const {
  switch (kind_) {
  case FlagKind::kBool: return defaultBool_ ? " (default true)" : "";
  case FlagKind::kString: return defaultText_.empty() ? "" : " (default " + Quote(defaultText_) + ")";
  case FlagKind::kStringArray: return defaultList_.empty() ? "" : " (default [" + Join(defaultList_, ",") + "])";
  }
  return "";
}

// Only an on/off flag can refuse a value, and it does so before anything is written, so a failed
// Set leaves the value, the bound variable and the changed mark as they were.
Error Flag::Set(std::string_view value) {
  switch (kind_) {
  case FlagKind::kBool: {
    const std::optional<bool> on = parseBool(value);
    if (!on) return Errorf("parsing {}: invalid syntax", Quote(value));
    bool_ = *on;
    if (bound_ != nullptr) *bound_ = *on;
    break;
  }
  case FlagKind::kString: text_ = std::string(value); break;
  case FlagKind::kStringArray:
    // The first occurrence replaces the default rather than adding to it.
    if (!changed_) list_.clear();
    // With the default [a], setting b and then c gives [b] and then [b, c].
    list_.emplace_back(value);
    break;
  }
  // Must follow the switch, since the list case reads the mark to recognise the first occurrence.
  changed_ = true;
  return {};
}

// Clearing the changed mark also makes the next Set of a list flag replace the default again. A
// bound variable is overwritten with the default too.
void Flag::Reset() {
  changed_ = false;
  bool_ = defaultBool_;
  text_ = defaultText_;
  list_ = defaultList_;
  if (bound_ != nullptr) *bound_ = defaultBool_;
}

Flag& Flag::SetCompletion(ValueCompletion completion) {
  completion_ = std::move(completion);
  return *this;
}

// Names and shorthands are unique among the flags defined here. A duplicate trips the assertion;
// where assertions are disabled, the new flag is dropped and the caller gets the one already
// present.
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
  // Copies the defaults into the current values, so the callers must fill in the defaults before
  // they call define. It also gives a bound variable its first value.
  flag->Reset();
  flags_.push_back(std::move(flag));
  // The flag lives on the heap behind a shared pointer, so this reference stays valid when the
  // vector grows.
  return *flags_.back();
}

Flag& FlagSet::Bool(std::string name, char shorthand, bool value, std::string usage) {
  auto flag = std::make_shared<Flag>(FlagKind::kBool, std::move(name), shorthand, std::move(usage));
  flag->defaultBool_ = value;
  return define(std::move(flag));
}

// The target is written at definition, on each successful Set and on Reset, so it must outlive the
// flag. A null target behaves like Bool.
Flag& FlagSet::BoolVar(bool* target, std::string name, char shorthand, bool value, std::string usage) {
  auto flag = std::make_shared<Flag>(FlagKind::kBool, std::move(name), shorthand, std::move(usage));
  flag->defaultBool_ = value;
  flag->bound_ = target;
  return define(std::move(flag));
}

Flag& FlagSet::String(std::string name, char shorthand, std::string value, std::string usage) {
  auto flag = std::make_shared<Flag>(FlagKind::kString, std::move(name), shorthand, std::move(usage));
  flag->defaultText_ = std::move(value);
  return define(std::move(flag));
}

Flag& FlagSet::StringArray(std::string name, char shorthand, std::vector<std::string> value, std::string usage) {
  auto flag = std::make_shared<Flag>(FlagKind::kStringArray, std::move(name), shorthand, std::move(usage));
  flag->defaultList_ = std::move(value);
  return define(std::move(flag));
}

// Shared check of the getters: an unknown name and a flag of another kind are both errors, never a
// default value.
Result<const Flag*> FlagSet::typed(std::string_view name, FlagKind kind) const {
  const Flag* flag = Lookup(name);
  if (flag == nullptr) return Errorf("flag accessed but not defined: {}", name);
  if (flag->Kind() != kind) {
    return Errorf("trying to get {} value of flag of type {}", kindName(kind), kindName(flag->Kind()));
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

// An unknown flag or one of another kind counts as off. Command::execute can therefore ask for
// "help" without first checking that the flag exists.
bool FlagSet::IsOn(std::string_view name) const {
  const Result<bool> value = GetBool(name);
  return value.ok() && *value;
}

bool FlagSet::Changed(std::string_view name) const {
  const Flag* flag = Lookup(name);
  return flag != nullptr && flag->Changed();
}

// Returns a reference, so a miss needs an object that outlives the call: the static empty pointer.
// Its get() makes both Lookup overloads return null.
const std::shared_ptr<Flag>& FlagSet::find(std::string_view name) const {
  static const std::shared_ptr<Flag> kNone;
  for (const auto& flag : flags_) {
    if (flag->Name() == name) return flag;
  }
  return kNone;
}

const Flag* FlagSet::Lookup(std::string_view name) const { return find(name).get(); }

Flag* FlagSet::Lookup(std::string_view name) { return find(name).get(); }

const Flag* FlagSet::LookupShorthand(char shorthand) const {
  // '\0' marks a flag without a shorthand; without this check it would match the first such flag.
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

// An error does not roll back: flags set by the words before it keep their values, which PreParse
// relies on when it ignores the result.
Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& words) {
  LenientParse result;
  if (Error err = WordParser(*this, words, Parsing::kStrict, result).Run()) return err;
  return std::move(result.args);
}

LenientParse FlagSet::ParseLenient(const std::vector<std::string>& words) {
  LenientParse result;
  (void)WordParser(*this, words, Parsing::kLenient, result).Run(); // a lenient parse reports nothing
  return result;
}

void FlagSet::Reset() {
  for (const auto& flag : flags_) flag->Reset();
}

// The sets then point to one Flag, so a value parsed through one is seen through the other. A flag
// already present under that name wins, which also makes a repeated call harmless. Shorthands are
// not compared; LookupShorthand returns the flag added first.
void FlagSet::AddShared(const std::shared_ptr<Flag>& flag) {
  if (Lookup(flag->Name()) == nullptr) flags_.push_back(flag);
}

std::shared_ptr<Flag> FlagSet::Shared(std::string_view name) const { return find(name); }

// The copies start from the defaults, not from the current values, and parsing into them leaves
// the tree's flags unchanged.
FlagSet FlagSet::DetachedCopy() const {
  FlagSet copy;
  for (const auto& flag : flags_) {
    auto own = std::make_shared<Flag>(*flag);
    // Must come before Reset, which would otherwise write the default into the program's bound
    // variable.
    own->bound_ = nullptr;
    own->Reset();
    copy.flags_.push_back(std::move(own));
  }
  return copy;
}

// Takes the list by value, so the caller's order stays. Names compare byte by byte, which puts
// upper-case ASCII letters before lower-case ones.
std::vector<const Flag*> SortedByName(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  return flags;
}

} // namespace tessellon::cli

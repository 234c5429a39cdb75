#pragma once

// Flags and flag sets: kinds, values, defaults, parsing and the value
// completions the shells offer.

#include "base/error.h"
#include "base/result.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::cli {

// What a flag holds: on/off, one text, or a list of texts.
enum class FlagKind { kBool, kString, kStringArray };

// How a shell completes the value of a flag.
struct ValueCompletion {
  enum class Kind { kNone, kValues, kFiles, kDirectories };
  Kind kind = Kind::kNone;
  std::vector<std::string> values; // for kValues
};

// Offers exactly these values.
[[nodiscard]] ValueCompletion CompleteValues(std::vector<std::string> values);
// Leaves the value to the shell's file-name completion.
[[nodiscard]] ValueCompletion CompleteFiles();
// Leaves the value to the shell's directory-name completion.
[[nodiscard]] ValueCompletion CompleteDirectories();

// One flag: its definition and its current value. A flag may be shared by
// the flag sets of several commands (a persistent flag and its inheritors).
class Flag {
public:
  Flag(FlagKind kind, std::string name, char shorthand, std::string usage);

  [[nodiscard]] FlagKind Kind() const { return kind_; }
  [[nodiscard]] const std::string& Name() const { return name_; }
  // The one-letter form, or '\0' when there is none.
  [[nodiscard]] char Shorthand() const { return shorthand_; }
  [[nodiscard]] const std::string& Usage() const { return usage_; }
  // True once the command line has given the flag a value.
  [[nodiscard]] bool Changed() const { return changed_; }
  [[nodiscard]] const ValueCompletion& Completion() const { return completion_; }

  [[nodiscard]] bool BoolValue() const { return bool_; }
  [[nodiscard]] const std::string& StringValue() const { return text_; }
  [[nodiscard]] const std::vector<std::string>& ArrayValue() const { return list_; }

  // The " (default ...)" part of a help line, or "" when the default is
  // empty, off or an empty list.
  [[nodiscard]] std::string DefaultSuffix() const;

  // Takes one value from the command line. On/off flags accept 1, t, T,
  // TRUE, true, True, 0, f, F, FALSE, false, False and fail with
  // `parsing "VALUE": invalid syntax`. A list flag's first value replaces
  // the default list, later ones append.
  Error Set(std::string_view value);
  // Back to the default, not changed.
  void Reset();

  Flag& SetCompletion(ValueCompletion completion);

private:
  friend class FlagSet;

  FlagKind kind_;
  std::string name_;
  char shorthand_;
  std::string usage_;
  ValueCompletion completion_;

  bool defaultBool_ = false;
  std::string defaultText_;
  std::vector<std::string> defaultList_;
  bool* bound_ = nullptr; // an outside cell mirroring an on/off value

  bool changed_ = false;
  bool bool_ = false;
  std::string text_;
  std::vector<std::string> list_;
};

// What a lenient parse learned about a command line.
struct LenientParse {
  std::vector<std::string> args; // the positional arguments
  // The flag whose value the command line ends without ("--type" as the
  // last word), or nullptr.
  const Flag* missingValue = nullptr;
  // True when a lone "--" ended flag parsing.
  bool terminated = false;
};

// A set of flags looked up by long name or shorthand. Parsing understands
// "--name value", "--name=value", "-x value", "-xvalue", "-x=value",
// combined on/off shorthands ("-vd"), "--" ending the flags and "-" as a
// positional argument.
class FlagSet {
public:
  // Each definition returns the new flag. A name or shorthand that is
  // already taken is a programming error: the earlier flag stays.
  Flag& Bool(std::string name, char shorthand, bool value, std::string usage);
  // An on/off flag whose value is also written to *target (which Reset sets
  // to the default).
  Flag& BoolVar(bool* target, std::string name, char shorthand, bool value, std::string usage);
  Flag& String(std::string name, char shorthand, std::string value, std::string usage);
  Flag& StringArray(std::string name, char shorthand, std::vector<std::string> value, std::string usage);

  // The value of a flag. Fail with "flag accessed but not defined: NAME" or
  // "trying to get KIND value of flag of type KIND".
  [[nodiscard]] Result<std::string> GetString(std::string_view name) const;
  [[nodiscard]] Result<std::vector<std::string>> GetStringArray(std::string_view name) const;
  [[nodiscard]] Result<bool> GetBool(std::string_view name) const;
  // True when `name` is an on/off flag that is on; false when it is off,
  // not defined or holds text.
  [[nodiscard]] bool IsOn(std::string_view name) const;
  // True when the flag exists and the command line set it.
  [[nodiscard]] bool Changed(std::string_view name) const;

  [[nodiscard]] const Flag* Lookup(std::string_view name) const;
  [[nodiscard]] Flag* Lookup(std::string_view name);
  [[nodiscard]] const Flag* LookupShorthand(char shorthand) const;
  // The flags in definition order.
  [[nodiscard]] std::vector<const Flag*> All() const;

  // Parses the words, setting flag values, and returns the positional
  // arguments in order. Stops at the first error: "unknown flag: --NAME",
  // "unknown shorthand flag: 'x' in -xyz", "flag needs an argument: --NAME",
  // "flag needs an argument: 'x' in -x", "bad flag syntax: WORD" or
  // `invalid argument "VALUE" for "-x, --name" flag: CAUSE`. The user's words
  // in them never carry a raw control character or a broken UTF-8 sequence:
  // those are escaped ("--\x1b[2J"), and a non-ASCII shorthand is named
  // whole ('ü').
  [[nodiscard]] Result<std::vector<std::string>> Parse(const std::vector<std::string>& words);
  // Parses without failing: unknown flags and bad values are skipped.
  LenientParse ParseLenient(const std::vector<std::string>& words);

  // Every flag back to its default.
  void Reset();

  // Adds a flag of another set, shared with it; a taken name is skipped.
  void AddShared(const std::shared_ptr<Flag>& flag);
  [[nodiscard]] std::shared_ptr<Flag> Shared(std::string_view name) const;
  // A copy with flags of its own, at their defaults and bound to nothing.
  [[nodiscard]] FlagSet DetachedCopy() const;

private:
  Flag& define(std::shared_ptr<Flag> flag);
  // The flag with the long name `name`, or an empty pointer.
  [[nodiscard]] const std::shared_ptr<Flag>& find(std::string_view name) const;
  [[nodiscard]] Result<const Flag*> typed(std::string_view name, FlagKind kind) const;

  std::vector<std::shared_ptr<Flag>> flags_;
};

// The flags in order of their long names, as help and completion list them.
[[nodiscard]] std::vector<const Flag*> SortedByName(std::vector<const Flag*> flags);

} // namespace tessellon::cli

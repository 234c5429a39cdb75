// Flag sets and flags.

#include "cli/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessellon::cli {
namespace {

using Words = std::vector<std::string>;

// A set with every kind of flag, with and without shorthands.
class FlagSetTest : public ::testing::Test {
protected:
  // GoogleTest builds a new fixture for each TEST_F, so these definitions start fresh every time,
  // and a flag that one test adds is not there for the next.
  FlagSetTest() {
    // The one flag here bound to a variable of the fixture; the others are read through the
    // getters alone. Tests can thus compare the bound cell with what GetBool says.
    flags_.BoolVar(&verbose_, "verbose", 'v', false, "Enable verbose output");
    flags_.Bool("debug", 'd', false, "Enable debug output");
    flags_.String("output", 'o', "out", "Output file");
    flags_.String("config", '\0', "", "Path to configuration file");
    // The default is not empty, so that replacing it (<ami>) can be told from appending to it
    // (<qcow2><ami>).
    flags_.StringArray("type", '\0', {"qcow2"}, "Image types to build");
  }

  // The values after a parse, as one comparable text.
  std::string State() const {
    // Held in a local so that the result, and the list in it, outlives the loop below.
    const auto type = flags_.GetStringArray("type");
    std::string list;
    // The brackets show where elements begin and end: one element "a,b" gives <a,b>, two give
    // <a><b>, and an empty list gives nothing.
    for (const auto& item : *type) list += "<" + item + ">";
    // Every flag of the fixture is in the text, so a row also fails when a flag it never mentions
    // changes. Booleans print as 0 or 1.
    return "v=" + std::to_string(*flags_.GetBool("verbose")) + " d=" + std::to_string(*flags_.GetBool("debug")) +
           " o=" + *flags_.GetString("output") + " config=" + *flags_.GetString("config") + " type=" + list;
  }

  // Declared before flags_, which holds its address: members are destroyed in reverse order, so
  // the cell outlives the set bound to it.
  bool verbose_ = false;
  FlagSet flags_;
};

TEST_F(FlagSetTest, ParsesEveryForm) {
  struct Row {
    const char* name;
    Words words;
    std::string state;
    // The words that are left as arguments, in their given order and without a "--" that ended the
    // flags.
    Words args;
  };
  const Row rows[] = {
      {"nothing keeps the defaults", {}, "v=0 d=0 o=out config= type=<qcow2>", {}},
      {"long with separate value", {"--config", "c.yaml"}, "v=0 d=0 o=out config=c.yaml type=<qcow2>", {}},
      {"long with equals", {"--config=c.yaml"}, "v=0 d=0 o=out config=c.yaml type=<qcow2>", {}},
      {"long with empty value after equals", {"--output="}, "v=0 d=0 o= config= type=<qcow2>", {}},
      {"on/off long", {"--verbose"}, "v=1 d=0 o=out config= type=<qcow2>", {}},
      {"on/off does not take the next word", {"--verbose", "false"}, "v=1 d=0 o=out config= type=<qcow2>", {"false"}},
      {"on/off cleared with equals", {"--debug", "--debug=false"}, "v=0 d=0 o=out config= type=<qcow2>", {}},
      {"short on/off", {"-v"}, "v=1 d=0 o=out config= type=<qcow2>", {}},
      {"combined shorthands", {"-vd"}, "v=1 d=1 o=out config= type=<qcow2>", {}},
      {"short on/off with equals", {"-v", "-v=false"}, "v=0 d=0 o=out config= type=<qcow2>", {}},
      {"short value as next word", {"-o", "x"}, "v=0 d=0 o=x config= type=<qcow2>", {}},
      {"short value attached", {"-ox"}, "v=0 d=0 o=x config= type=<qcow2>", {}},
      {"short value after equals", {"-o=x"}, "v=0 d=0 o=x config= type=<qcow2>", {}},
      {"cluster ending in a value flag", {"-vdo", "x"}, "v=1 d=1 o=x config= type=<qcow2>", {}},
      {"cluster with attached value", {"-vox"}, "v=1 d=0 o=x config= type=<qcow2>", {}},
      {"cluster with value after equals", {"-vo=x"}, "v=1 d=0 o=x config= type=<qcow2>", {}},
      // A lone "=" is no separator, so it is the attached value itself.
      {"short value that is an equals sign", {"-o="}, "v=0 d=0 o== config= type=<qcow2>", {}},
      {"value that looks like a flag", {"--config", "-v"}, "v=0 d=0 o=out config=-v type=<qcow2>", {}},
      {"short value that looks like a flag", {"-o", "--verbose"}, "v=0 d=0 o=--verbose config= type=<qcow2>", {}},
      {"flags and arguments mixed",
       {"a", "-v", "b", "--config", "c", "d"},
       "v=1 d=0 o=out config=c type=<qcow2>",
       {"a", "b", "d"}},
      {"double dash ends the flags",
       {"-v", "--", "-d", "--config=x"},
       "v=1 d=0 o=out config= type=<qcow2>",
       {"-d", "--config=x"}},
      {"lone dash and empty word are arguments", {"-", ""}, "v=0 d=0 o=out config= type=<qcow2>", {"-", ""}},
      {"list replaces its default", {"--type", "ami"}, "v=0 d=0 o=out config= type=<ami>", {}},
      {"list appends later occurrences",
       {"--type", "ami", "--type=qcow2"},
       "v=0 d=0 o=out config= type=<ami><qcow2>",
       {}},
      // Commas are part of the element: nothing splits them.
      {"list keeps commas", {"--type", "a,b"}, "v=0 d=0 o=out config= type=<a,b>", {}},
      {"last text value wins", {"--config", "a", "--config", "b"}, "v=0 d=0 o=out config=b type=<qcow2>", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows share one set. Without this, the v=1 of the "--verbose" row would still stand in
    // later rows that expect v=0.
    flags_.Reset();
    const auto args = flags_.Parse(row.words);
    // Must end the test on failure, since the row's last check reads the value of args, which only
    // a successful parse has.
    ASSERT_TRUE(args.ok()) << args.error().Message();
    EXPECT_EQ(State(), row.state);
    EXPECT_EQ(*args, row.args);
  }
}

TEST_F(FlagSetTest, AcceptsTheBooleanSpellings) {
  for (const char* on : {"1", "t", "T", "TRUE", "true", "True"}) {
    SCOPED_TRACE(on);
    flags_.Reset();
    ASSERT_TRUE(flags_.Parse({std::string("--verbose=") + on}).ok());
    EXPECT_TRUE(*flags_.GetBool("verbose"));
    EXPECT_TRUE(verbose_);
  }
  for (const char* off : {"0", "f", "F", "FALSE", "false", "False"}) {
    SCOPED_TRACE(off);
    flags_.Reset();
    // The flag is first turned on, because it is off by default: an ignored "-v=0" would otherwise
    // pass unnoticed. This also takes the shorthand form, where the loop above takes the long one.
    ASSERT_TRUE(flags_.Parse({"-v", std::string("-v=") + off}).ok());
    EXPECT_FALSE(*flags_.GetBool("verbose"));
    EXPECT_FALSE(verbose_);
  }
}

// Messages are compared whole. For a cluster they quote only what is left from the failing letter
// on: in "-vxd" the v is consumed first, so the text says "in -xd", and "-vo" ends as "in -o".
TEST_F(FlagSetTest, ReportsParseErrors) {
  struct Row {
    const char* name;
    Words words;
    std::string message;
  };
  const Row rows[] = {
      {"unknown long", {"--bogus=1"}, "unknown flag: --bogus"},
      {"unknown short", {"-x"}, "unknown shorthand flag: 'x' in -x"},
      {"unknown inside a cluster", {"-vxd"}, "unknown shorthand flag: 'x' in -xd"},
      {"long without its value", {"--config"}, "flag needs an argument: --config"},
      {"short without its value", {"-vo"}, "flag needs an argument: 'o' in -o"},
      {"bad boolean",
       {"--verbose=maybe"},
       R"(invalid argument "maybe" for "-v, --verbose" flag: parsing "maybe": invalid syntax)"},
      {"bad boolean without shorthand",
       {"-v", "-d=yes"},
       R"(invalid argument "yes" for "-d, --debug" flag: parsing "yes": invalid syntax)"},
      {"three dashes", {"---verbose"}, "bad flag syntax: ---verbose"},
      {"no name", {"--=x"}, "bad flag syntax: --=x"},
      // "-v=" gives v its default-on value and then meets "=" as a shorthand.
      {"short on/off with empty value", {"-v="}, "unknown shorthand flag: '=' in -="},
      // A user's word never reaches the terminal with a raw control
      // character or a broken UTF-8 sequence; the rest stays as typed.
      {"escape sequence in a long name", {"--\x1b[2J"}, "unknown flag: --\\x1b[2J"},
      {"line feed in a long name", {"--a\nb=1"}, "unknown flag: --a\\nb"},
      {"C1 control in a long name",
       {"--\xc2\x9b"
        "2J"},
       "unknown flag: --\\u009b2J"},
      {"broken UTF-8 in a long name", {"--a\xff"}, "unknown flag: --a\\xff"},
      {"quotes and backslashes stay", {"--a\"b\\c"}, "unknown flag: --a\"b\\c"},
      {"control in bad syntax", {"---\a"}, "bad flag syntax: ---\\a"},
      {"escape as a shorthand", {"-\x1b[2J"}, "unknown shorthand flag: '\\x1b' in -\\x1b[2J"},
      {"non-ASCII shorthand", {"-ü"}, "unknown shorthand flag: 'ü' in -ü"},
      {"non-ASCII shorthand in a cluster", {"-vüd"}, "unknown shorthand flag: 'ü' in -üd"},
      {"broken UTF-8 shorthand", {"-v\xff"}, "unknown shorthand flag: '\\xff' in -\\xff"},
      {"control after a known shorthand", {"-v\n"}, "unknown shorthand flag: '\\n' in -\\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts each row from the defaults, whatever the failed parse before it had already taken in.
    flags_.Reset();
    const auto args = flags_.Parse(row.words);
    // A parse that succeeds has no error to read, so the test stops here instead of going on to
    // error().
    ASSERT_FALSE(args.ok());
    EXPECT_EQ(args.error().Message(), row.message);
  }
}

// Nothing is parsed first: the checks on name and kind hold for a set that still has its defaults.
// In the kind messages the kind asked for comes first, then the kind the flag was defined with.
TEST_F(FlagSetTest, GettersCheckNameAndKind) {
  EXPECT_EQ(flags_.GetString("nope").error().Message(), "flag accessed but not defined: nope");
  EXPECT_EQ(flags_.GetBool("config").error().Message(), "trying to get bool value of flag of type string");
  EXPECT_EQ(flags_.GetString("type").error().Message(), "trying to get string value of flag of type stringArray");
  EXPECT_EQ(flags_.GetStringArray("verbose").error().Message(), "trying to get stringArray value of flag of type bool");
}

// Unlike the getters, IsOn has no error to report: a flag of another kind and a name that is not
// defined both give plain false.
TEST_F(FlagSetTest, IsOnOnlyForAnOnOffFlagThatIsOn) {
  // The fixture's on/off flags all default to off, so this one supplies the cases of a default
  // that is on and of turning it off. It must be defined before the rows parse "--color=false".
  flags_.Bool("color", '\0', true, "Colour the output");
  struct Row {
    const char* name;
    Words words;
    const char* flag;
    bool on;
  };
  const Row rows[] = {
      {"off by default", {}, "verbose", false},
      {"on by default", {}, "color", true},
      {"set on", {"-v"}, "verbose", true},
      {"set off", {"--color=false"}, "color", false},
      // Given on the command line, yet off: being changed is not being on.
      {"given and off", {"--debug=false"}, "debug", false},
      {"a text flag, even one reading true", {"--config", "true"}, "config", false},
      {"a list flag", {"--type", "true"}, "type", false},
      {"not defined", {}, "nope", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    flags_.Reset();
    ASSERT_TRUE(flags_.Parse(row.words).ok());
    EXPECT_EQ(flags_.IsOn(row.flag), row.on);
  }
}

TEST_F(FlagSetTest, ResetRestoresDefaultsAndBoundCells) {
  ASSERT_TRUE(flags_.Parse({"-v", "--type", "ami", "--config", "x"}).ok());
  EXPECT_TRUE(verbose_);
  // Checked before the reset as well, so that the later EXPECT_FALSE shows a mark that was cleared
  // and not one that was never set.
  EXPECT_TRUE(flags_.Changed("type"));
  flags_.Reset();
  EXPECT_FALSE(verbose_);
  EXPECT_FALSE(flags_.Changed("type"));
  EXPECT_EQ(State(), "v=0 d=0 o=out config= type=<qcow2>");
  // After a reset the first occurrence replaces the default again.
  ASSERT_TRUE(flags_.Parse({"--type", "raw"}).ok());
  EXPECT_EQ(*flags_.GetStringArray("type"), Words{"raw"});
}

// One pass meets each kind of trouble: "--bogus" and "-x" are unknown and dropped, "maybe" leaves
// verbose off, and "-d" after them still counts. "--config" comes last with no word to take, so it
// is reported through missingValue and not as an error.
TEST_F(FlagSetTest, LenientParseSkipsWhatItCannotUse) {
  LenientParse parsed = flags_.ParseLenient({"--bogus", "-x", "a", "--verbose=maybe", "-d", "--config"});
  EXPECT_EQ(parsed.args, Words{"a"});
  EXPECT_TRUE(*flags_.GetBool("debug"));
  EXPECT_FALSE(*flags_.GetBool("verbose"));
  // A null pointer must stop the test here, as the next line reads through it.
  ASSERT_NE(parsed.missingValue, nullptr);
  EXPECT_EQ(parsed.missingValue->Name(), "config");

  flags_.Reset();
  // Only the unknown q is skipped, and the v behind it in the same cluster still counts. After
  // "--" the word "--type" is an argument, hence no flag is missing its value.
  parsed = flags_.ParseLenient({"-qv", "--", "--type"});
  EXPECT_TRUE(verbose_);
  EXPECT_TRUE(parsed.terminated);
  EXPECT_EQ(parsed.missingValue, nullptr);
  EXPECT_EQ(parsed.args, Words{"--type"});

  // An unknown shorthand's value after "=" is skipped with it, not read as
  // more shorthands.
  flags_.Reset();
  // Verbose is what proves the skipping: reading "vd" as shorthands would turn it on. Debug is on
  // in either case, because "-qd" sets it.
  parsed = flags_.ParseLenient({"-x=vd", "-qd"});
  EXPECT_FALSE(verbose_);
  EXPECT_TRUE(*flags_.GetBool("debug"));
  EXPECT_TRUE(parsed.args.empty());
}

// The copy takes the new values itself, while neither the original's values nor the variable bound
// to its verbose flag move. A copy that still wrote through the binding would fail at verbose_.
TEST_F(FlagSetTest, DetachedCopyLeavesTheOriginalAlone) {
  FlagSet copy = flags_.DetachedCopy();
  ASSERT_TRUE(copy.Parse({"-v", "--type", "ami"}).ok());
  EXPECT_TRUE(*copy.GetBool("verbose"));
  EXPECT_FALSE(verbose_);
  EXPECT_FALSE(*flags_.GetBool("verbose"));
  EXPECT_EQ(*flags_.GetStringArray("type"), Words{"qcow2"});
}

// Text defaults are quoted, with inner quotes escaped by a backslash; lists stand in square
// brackets, joined by commas and without quotes. An empty text, an empty list and false all count
// as no default and give an empty suffix. The leading space belongs to the suffix.
TEST(FlagTest, DefaultSuffixShowsOnlyNonEmptyDefaults) {
  FlagSet flags;
  EXPECT_EQ(flags.String("a", '\0', "/aptcache", "").DefaultSuffix(), R"( (default "/aptcache"))");
  EXPECT_EQ(flags.String("b", '\0', "", "").DefaultSuffix(), "");
  EXPECT_EQ(flags.StringArray("c", '\0', {"qcow2"}, "").DefaultSuffix(), " (default [qcow2])");
  EXPECT_EQ(flags.StringArray("d", '\0', {"a", "b"}, "").DefaultSuffix(), " (default [a,b])");
  EXPECT_EQ(flags.StringArray("e", '\0', {}, "").DefaultSuffix(), "");
  EXPECT_EQ(flags.Bool("f", '\0', false, "").DefaultSuffix(), "");
  EXPECT_EQ(flags.Bool("g", '\0', true, "").DefaultSuffix(), " (default true)");
  EXPECT_EQ(flags.String("h", '\0', "say \"hi\"", "").DefaultSuffix(), R"( (default "say \"hi\""))");
}

} // namespace
} // namespace tessellon::cli

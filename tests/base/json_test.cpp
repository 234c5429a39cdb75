// The indented JSON writer.

#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace tessellon {
namespace {

using nlohmann::json;

TEST(JsonTest, RendersIndentedWithEscapes) {
  struct Row {
    const char* name;
    // The library reads a brace list as an object when every element is a pair starting with a
    // string. Rows that mean an array therefore say json::array.
    json value;
    const char* expected;
  } rows[] = {
      {"html characters", "a<b>&c", "\"a\\u003cb\\u003e\\u0026c\""},
      {"controls", "\t\n\x01\x7f", "\"\\t\\n\\u0001\x7f\""},
      {"short escapes", "\b\f\r\x1f", "\"\\b\\f\\r\\u001f\""},
      {"quotes", "say \"x\" \\", "\"say \\\"x\\\" \\\\\""},
      {"unicode stays", "caf\xc3\xa9 \xf0\x9f\x90\xa7", "\"caf\xc3\xa9 \xf0\x9f\x90\xa7\""},
      {"line separator stays", "\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
      {"paragraph separator stays", "\xe2\x80\xa9", "\"\xe2\x80\xa9\""},
      {"a written replacement character stays", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"invalid utf-8", "a\xff", "\"a\\ufffd\""},
      // Each byte of a broken sequence is replaced on its own.
      {"truncated sequence", "\xe2\x80", "\"\\ufffd\\ufffd\""},
      {"overlong encoding", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"empty containers", json{{"a", json::array()}, {"b", json::object()}}, "{\n  \"a\": [],\n  \"b\": {}\n}"},
      {"keys sorted in byte order", json{{"b", 1}, {"B", true}, {"a", -2}},
       "{\n  \"B\": true,\n  \"a\": -2,\n  \"b\": 1\n}"},
      {"keys escaped like values", json{{"<k>", nullptr}}, "{\n  \"\\u003ck\\u003e\": null\n}"},
      {"nesting indents two spaces a level", json{{"a", json::array({1, json{{"b", json::array({false})}}})}},
       "{\n  \"a\": [\n    1,\n    {\n      \"b\": [\n        false\n      ]\n    }\n  ]\n}"},
      {"a top-level array", json::array({"x", "y"}), "[\n  \"x\",\n  \"y\"\n]"},
      {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {"smallest integer", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {"fraction", 1.5, "1.5"},
      {"whole float", 2.0, "2.0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result<std::string> text = RenderJson(row.value);
    // An assertion and not an expectation, because the next line dereferences the result, which
    // holds text only on success.
    ASSERT_TRUE(text.ok()) << text.error().Message();
    EXPECT_EQ(*text, row.expected);
  }
}

// NaN and the infinities have no JSON form, and binary is an extension of the library. Its own
// dump() would write null for such numbers; RenderJson has to fail instead, even when the value
// sits inside an array within an object.
TEST(JsonTest, ValuesWithoutJsonTextFail) {
  struct Row {
    const char* name;
    json value;
    const char* error;
  } rows[] = {
      {"not a number", json(std::nan("")), "json: unsupported value: nan"},
      {"infinity inside an object", json{{"a", json::array({-HUGE_VAL})}}, "json: unsupported value: -inf"},
      {"binary", json::binary({1, 2}), "json: unsupported value type"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result<std::string> text = RenderJson(row.value);
    // The error is read only once the result is known to hold one.
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().Message(), row.error);
  }
}

} // namespace
} // namespace tessellon

#include "base/yaml.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace tessellon::yaml {
namespace {

// Whatever a decoder or yaml-cpp throws, but a failed allocation, comes back
// as an error value.
TEST(YamlTest, NothingThrownLeavesDecodeDocument) {
  struct Row {
    const char* name;
    std::string text;
    std::function<Error(const YAML::Node&)> decode;
    const char* error;
  } rows[] = {
      {"a syntax error", "a: [b\n", nullptr, "line 2, column 1: end of sequence flow not found"},
      // yaml-cpp refuses deep nesting instead of recursing without end.
      {"deep nesting", std::string(10000, '['), nullptr, "line 1, column 1: bad file"},
      {"a yaml-cpp error without a position", "a: b\n",
       [](const YAML::Node&) -> Error { throw YAML::Exception(YAML::Mark::null_mark(), "no position"); },
       "no position"},
      {"a conversion of the wrong kind", "a: [b]\n",
       [](const YAML::Node& root) -> Error {
         (void)root["a"].as<int>();
         return {};
       },
       "line 1, column 4: bad conversion"},
      {"an out-of-range conversion", "a: b\n", [](const YAML::Node&) -> Error { throw std::out_of_range("stoi"); },
       "stoi"},
      {"something that is no exception class", "a: b\n", [](const YAML::Node&) -> Error { throw 42; },
       "unknown exception"},
      {"the decoder's own error", "a: b\n", [](const YAML::Node&) { return NewError("refused"); }, "refused"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.decode) row.decode = [](const YAML::Node&) { return Error(); };
    EXPECT_EQ(DecodeDocument(row.text, row.decode).Message(), row.error);
  }
  EXPECT_FALSE(DecodeDocument("a: b\n", [](const YAML::Node&) { return Error(); }));
}

// Running out of memory is no error of the document: it goes on to the
// program's entry point, which reports it and ends the run.
TEST(YamlTest, FailedAllocationLeavesDecodeDocumentAsThrown) {
  EXPECT_THROW((void)DecodeDocument("a: b\n", [](const YAML::Node&) -> Error { throw std::bad_alloc(); }),
               std::bad_alloc);
}

} // namespace
} // namespace tessellon::yaml

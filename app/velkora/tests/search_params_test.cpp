/*
 * Tests SearchParams::from_json and to_json. A filter is read from an object or a ten-element
 * array, and written back as compact JSON holding only the fields that were set, in sorted key
 * order.
 */
#include <gtest/gtest.h>

#include "app/velkora/json_text.hpp"
#include "app/velkora/search_params.hpp"

namespace app::velkora {
namespace {

using nlohmann::json;

// Reading the page's value and writing the service's body, compared as the bytes sent.
TEST(SearchParams, ReadsAndWritesTable) {
  // Page must be a non-negative integer no larger than 4294967295. Any floating value is refused,
  // even 2.0, while -0 reads as 0. A null field is dropped but an empty string is kept, and
  // unknown keys are ignored. Arrays need exactly ten positions in this order: q, category,
  // sub_category, languages, sort, order, page, per_page, hide_adult, show_dead.
  const struct {
    std::string in;
    std::string body;  // "" when the argument is refused
  } cases[] = {
      {"{}", "{}"},
      {R"({"q":"x","page":2})", R"({"page":2,"q":"x"})"},
      {R"({"sub_category":null})", "{}"},
      {R"({"sub_category":""})", R"({"sub_category":""})"},
      {R"({"page":4294967295})", R"({"page":4294967295})"},
      {R"({"page":4294967296})", ""},
      {R"({"page":-1})", ""},
      {R"({"page":-0})", R"({"page":0})"},
      {R"({"page":1.5})", ""},
      {R"({"page":2.0})", ""},
      {R"({"hide_adult":false})", R"({"hide_adult":false})"},
      {R"({"languages":["ja"]})", R"({"languages":["ja"]})"},
      {R"({"languages":[1]})", ""},
      {R"({"languages":"ja"})", ""},
      {R"({"q":"x","unknown":1})", R"({"q":"x"})"},
      {"[null,null,null,null,null,null,null,null,null,null]", "{}"},
      {R"(["q","c","s",["en"],"date","desc",1,50,true,false])",
       R"({"category":"c","hide_adult":true,"languages":["en"],"order":"desc","page":1,"per_page":50,"q":"q","show_dead":false,"sort":"date","sub_category":"s"})"},
      {"[null,null,null,null,null,null,null,null,null]", ""},
      {"[null,null,null,null,null,null,null,null,null,null,null]", ""},
      {R"("q")", ""},
      {"null", ""},
      {"3", ""},
      {R"({"show_dead":"yes"})", ""},
  };
  for (const auto& c : cases) {
    const auto read = SearchParams::from_json(json::parse(c.in));
    if (c.body.empty()) {
      EXPECT_FALSE(read.has_value()) << c.in;
    } else {
      ASSERT_TRUE(read.has_value()) << c.in << ": " << read.error().message();
      EXPECT_EQ(dump_compact(read->to_json()), c.body) << c.in;
    }
  }
}

// Refusals name the expected shape: the struct with its element count for a wrong-length array,
// the struct for a non-object, or the offending field.
TEST(SearchParams, RefusalsNameTheExpectation) {
  EXPECT_NE(SearchParams::from_json(json::parse("[1,2]")).error().message().find("struct SearchParams with 10 elements"),
            std::string::npos);
  EXPECT_NE(SearchParams::from_json(json("text")).error().message().find("struct SearchParams"), std::string::npos);
  EXPECT_NE(SearchParams::from_json(json::parse(R"({"page":-1})")).error().message().find("page"), std::string::npos);
}

}  // namespace
}  // namespace app::velkora

/*
 * Pins the exact text storeJsonText writes, with sorted keys, no spaces and escaped slashes, and
 * checks that parsing restores the value.
 */
#include "core/support/store_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenvale {
namespace {

TEST(StoreJson, CompactSortedAndSlashEscaped) {
  nlohmann::json value = {{"z", 1}, {"a", "x/y"}, {"m", {{"k", nullptr}}}};
  EXPECT_EQ(storeJsonText(value), R"({"a":"x\/y","m":{"k":null},"z":1})");
  EXPECT_EQ(nlohmann::json::parse(storeJsonText(value)), value);  // readers accept the escape
}

}  // namespace
}  // namespace quenvale

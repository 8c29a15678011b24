/*
 * Checks which _xHHHH_ escapes appendXstring decodes and which it leaves as written.
 */
#include <gtest/gtest.h>

#include <string>

#include "xml/text.h"

namespace {

TEST(XmlText, SpreadsheetEscapes) {
  std::string out;
  xml::appendXstring(out, "_x000D__x000a_A_x005F_x0041_ _xZZZZ_ _x12_");
  EXPECT_EQ(out, "\r\nA_x0041_ _xZZZZ_ _x12_");
}

}  // namespace

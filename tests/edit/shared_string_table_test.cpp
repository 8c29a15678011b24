// The shared-string table finds texts by content, old and appended alike,
// and writes what was appended with counts that stay right.
#include <gtest/gtest.h>

#include <string>

#include "edit/shared_string_table_internal.h"

namespace {

xlsx::SharedStrings table(std::initializer_list<std::string_view> texts) {
  xlsx::SharedStrings t;
  for (const auto s : texts) t.add(s);
  return t;
}

std::uint32_t intern(edit::SharedStringTable& t, std::string_view text) {
  auto i = t.intern(text);
  if (!i) throw std::runtime_error(i.error().message);
  return *i;
}

TEST(SharedStringTable, FindsTextsByContentAndAppendsEachNewOneOnce) {
  const auto existing = table({"a", "b", "a", ""});
  edit::SharedStringTable t(existing);
  EXPECT_EQ(intern(t, "a"), 0u);  // the first of equal entries
  EXPECT_EQ(intern(t, "b"), 1u);
  EXPECT_EQ(intern(t, ""), 3u);
  EXPECT_EQ(intern(t, "c"), 4u);
  EXPECT_EQ(intern(t, "A"), 5u);  // by bytes, not by case
  EXPECT_EQ(intern(t, "c"), 4u);
  ASSERT_EQ(t.addedCount(), 2u);
  EXPECT_EQ(t.added(0), "c");
  EXPECT_EQ(t.added(1), "A");
}

TEST(SharedStringTable, KeepsFindingTextsAsTheIndexGrows) {
  const auto existing = table({"x0", "x1"});
  edit::SharedStringTable t(existing);
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(intern(t, "x" + std::to_string(i)), static_cast<std::uint32_t>(i));
  for (int i = 4999; i >= 0; --i) ASSERT_EQ(intern(t, "x" + std::to_string(i)), static_cast<std::uint32_t>(i));
  EXPECT_EQ(t.addedCount(), 4998u);
}

TEST(SharedStringTable, WritesAppendedTextsKeepingEdgeSpaceAndEscaping) {
  const auto existing = table({});
  edit::SharedStringTable t(existing);
  intern(t, " lead");
  intern(t, "a<b&c");
  EXPECT_EQ(t.addedXml("x:"),
            "<x:si><x:t xml:space=\"preserve\"> lead</x:t></x:si><x:si><x:t>a&lt;b&amp;c</x:t></x:si>");
}

TEST(SharedStringTable, CountsFollowTheCellsThatReferToTheTable) {
  const auto existing = table({"a", "b", "c"});
  struct Case {
    const char* root;
    const char* updated;
  };
  const Case cases[] = {
      {R"(<sst count="10" uniqueCount="3">)", R"(<sst count="11" uniqueCount="4">)"},
      {R"(<sst count="junk">)", R"(<sst count="4">)"},  // an unreadable count starts from the entries
      {R"(<sst>)", R"(<sst>)"},                         // counts the part lacks stay out
  };
  for (const auto& c : cases) {
    edit::SharedStringTable t(existing);
    intern(t, "new");
    t.countReference(false);  // a number cell becomes text
    t.countReference(true);   // a text cell gets another text
    EXPECT_EQ(t.updatedRoot(c.root), c.updated) << c.root;
  }
  edit::SharedStringTable fresh(existing);
  intern(fresh, "new");
  fresh.countReference(true);
  fresh.countReference(true);
  EXPECT_EQ(fresh.newPart("ns", "<si/>"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<sst xmlns=\"ns\" count=\"0\" uniqueCount=\"4\"><si/></sst>");
}

}  // namespace

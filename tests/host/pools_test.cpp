// Sets of numbers and texts, and the pool of permanent texts.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "prejcl/host/host.h"

namespace {

// Runs value sets and the pool of permanent texts through their C interfaces. A set takes each
// value as an intptr_t, so the helper casts a text's address to that form, and the element type
// decides whether the set compares the numbers or the characters behind them. The pool test keeps
// the addresses it is handed while thousands of later texts arrive, then reads them all again
// before the pool is freed.
intptr_t text(const char *s) { return reinterpret_cast<intptr_t>(s); }

TEST(Set, NumbersCompareByValue) {
  set *s = nullptr;
  ASSERT_EQ(SET_new(&s), 1);
  // A repeated value is stored again: 5, 7, 5, -3 take indexes 0 to 3, so the count is 4 and a
  // search for 5 gives the first match, 0.
  for (intptr_t v : {5, 7, 5, -3}) ASSERT_EQ(SET_add(s, v), 1);
  EXPECT_EQ(SET_count(s), 4);
  EXPECT_EQ(SET_find(s, 5), 0);
  EXPECT_EQ(SET_find(s, -3), 3);
  EXPECT_EQ(SET_find(s, 6), -1);
  EXPECT_EQ(SET_memberOf(s, 7), 1);
  EXPECT_EQ(SET_memberOf(s, 8), 0);
  intptr_t v = 0;
  ASSERT_EQ(SET_get(s, 1, &v), 1);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(SET_get(s, 4, &v), 0);
  EXPECT_EQ(SET_get(s, -1, &v), 0);
  SET_free(s);
}

TEST(Set, TextsAreKeptAsCopies) {
  set *s = nullptr;
  ASSERT_EQ(SET_new(&s), 1);
  ASSERT_EQ(SET_setElementType(s, SET_TYPE_TEXT), 1);
  char buffer[32];
  strcpy(buffer, "/lib/one");
  ASSERT_EQ(SET_add(s, text(buffer)), 1);
  strcpy(buffer, "/lib/two");
  ASSERT_EQ(SET_add(s, text(buffer)), 1);
  // Both texts went in through this one buffer, so a set that kept only addresses would now show
  // "changed" twice.
  strcpy(buffer, "changed");
  intptr_t v = 0;
  ASSERT_EQ(SET_get(s, 0, &v), 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(v), "/lib/one");
  EXPECT_NE(reinterpret_cast<const char *>(v), buffer);
  std::string other = "/lib/two";
  EXPECT_EQ(SET_find(s, text(other.c_str())), 1);
  EXPECT_EQ(SET_memberOf(s, text("/lib/three")), 0);
  EXPECT_EQ(SET_add(s, 0), 0);  // no text
  EXPECT_EQ(SET_count(s), 2);
  // The kind of values cannot change under stored values.
  EXPECT_EQ(SET_setElementType(s, 0), 0);
  SET_free(s);
}

TEST(Set, NullSetIsEmpty) {
  intptr_t v = 0;
  EXPECT_EQ(SET_count(nullptr), 0);
  EXPECT_EQ(SET_add(nullptr, 1), 0);
  EXPECT_EQ(SET_get(nullptr, 0, &v), 0);
  // Not found is -1, since 0 is a valid index.
  EXPECT_EQ(SET_find(nullptr, 1), -1);
  EXPECT_EQ(SET_memberOf(nullptr, 1), 0);
  SET_free(nullptr);
}

TEST(Strtab, TextsStayWhilePoolGrows) {
  strtab *t = nullptr;
  ASSERT_EQ(STRTAB_new(&t, 8192, nullptr, nullptr, nullptr, nullptr), 1);
  std::vector<std::pair<char *, std::string>> kept;
  std::vector<uint32_t> refs;
  for (int i = 0; i < 5000; ++i) {
    // Every hundredth text is longer than a chunk.
    std::string s = i % 100 == 7 ? std::string(10000, 'x') + std::to_string(i)
                                 : "value" + std::to_string(i);
    char *at = nullptr;
    uint32_t ref = 0;
    ASSERT_EQ(STRTAB_putStringForPerm(t, s.c_str(), &at, &ref), 1);
    kept.emplace_back(at, s);
    refs.push_back(ref);
  }
  // Checked only after the last addition: had growth moved earlier texts, these addresses would
  // dangle.
  for (const auto &[at, s] : kept) ASSERT_EQ(std::string(at), s);
  for (size_t i = 1; i < refs.size(); ++i) ASSERT_NE(refs[i], refs[i - 1]);
  char *empty = nullptr;
  ASSERT_EQ(STRTAB_putStringForPerm(t, "", &empty, nullptr), 1);
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(STRTAB_putStringForPerm(t, nullptr, &empty, nullptr), 0);
  // A text given by its length ends there, whatever follows it; a long one gets its own chunk.
  const std::string source = "KEYWORD=VALUE,NEXT";
  // Length 7 gives "KEYWORD", and length 0 gives an empty text, not a failure.
  for (size_t length : {size_t{0}, size_t{7}, source.size()}) {
    char *at = nullptr;
    ASSERT_EQ(STRTAB_putTextForPerm(t, source.c_str(), length, &at, nullptr), 1);
    EXPECT_EQ(std::string(at), source.substr(0, length));
  }
  const std::string wide(20000, 'w');
  char *at = nullptr;
  // The source has another 'w' at this length, so the end of the copy must come from the pool.
  ASSERT_EQ(STRTAB_putTextForPerm(t, wide.c_str(), wide.size() - 1, &at, nullptr), 1);
  EXPECT_EQ(std::string(at), wide.substr(0, wide.size() - 1));
  EXPECT_EQ(STRTAB_putTextForPerm(t, nullptr, 0, &at, nullptr), 0);
  for (const auto &[text, s] : kept) ASSERT_EQ(std::string(text), s);
  ASSERT_EQ(STRTAB_free(&t), 1);
  EXPECT_EQ(t, nullptr);
  // The first call cleared the pointer, so a second one finds nothing to free and returns 0.
  EXPECT_EQ(STRTAB_free(&t), 0);
}

}  // namespace

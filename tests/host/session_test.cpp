// Session memory with fault injection reaching the containers, and the error channel.
#include <gtest/gtest.h>

#include <string.h>

#include "prejcl/host/host.h"

namespace {

// Checks session memory, the containers built on it, the error channel and the database view. The
// failure countdown belongs to the session and not to an object, so it reaches allocations made
// inside CONTNR, SET and STRTAB calls and lasts until it is set again. Tests therefore build what
// they need first, arm the countdown, and disarm it with 0 before going on. The view tests need no
// injection and stand outside the fixture.
class SessionTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves the test early, so an armed countdown cannot fail allocations
  // in the next test.
  void TearDown() override { SESSION_failAllocationsAfter(0); }
};

TEST_F(SessionTest, BlocksAreZeroFilled) {
  auto *p = static_cast<unsigned char *>(SESSION_malloc(6144));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 6144; ++i) ASSERT_EQ(p[i], 0);
  SESSION_mfree(p);
  SESSION_mfree(nullptr);
}

TEST_F(SessionTest, NthAllocationAndLaterOnesFail) {
  // The argument names the first allocation to fail: with 3, two succeed, and the third and all
  // later ones return null.
  SESSION_failAllocationsAfter(3);
  void *a = SESSION_malloc(8), *b = SESSION_malloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(SESSION_malloc(8), nullptr);
  EXPECT_EQ(SESSION_malloc(8), nullptr);
  SESSION_failAllocationsAfter(0);
  void *c = SESSION_malloc(8);
  EXPECT_NE(c, nullptr);
  SESSION_mfree(a);
  SESSION_mfree(b);
  SESSION_mfree(c);
}

TEST_F(SessionTest, ContainersFailCleanlyWithoutMemory) {
  contnr *c = nullptr;
  // With 1 the very next allocation fails, and since failure persists, this one call covers all
  // three constructors.
  SESSION_failAllocationsAfter(1);
  EXPECT_EQ(CONTNR_new(&c, 16, 256), 0);
  EXPECT_EQ(c, nullptr);
  set *s = nullptr;
  EXPECT_EQ(SET_new(&s), 0);
  strtab *t = nullptr;
  EXPECT_EQ(STRTAB_new(&t, 8192, nullptr, nullptr, nullptr, nullptr), 0);
  SESSION_failAllocationsAfter(0);

  // Appends fail once the next chunk cannot be had; what was stored stays.
  ASSERT_EQ(CONTNR_new(&c, 4, sizeof(int)), 1);
  SESSION_failAllocationsAfter(2);  // the first chunk is granted, the second is not
  long stored = 0;
  // Chunks hold 4 elements, so the values 0 to 3 fit in the first one and the fifth add needs the
  // refused chunk. The limit of 100 ends the loop should no add fail.
  for (int i = 0; i < 100 && CONTNR_add(c, &i); ++i) ++stored;
  EXPECT_EQ(CONTNR_count(c), stored);
  EXPECT_EQ(stored, 4);
  for (long i = 0; i < stored; ++i) {
    void *p = nullptr;
    ASSERT_EQ(CONTNR_get(c, i, &p), 1);
    EXPECT_EQ(*static_cast<int *>(p), i);
  }
  SESSION_failAllocationsAfter(0);
  CONTNR_free(c);

  ASSERT_EQ(SET_new(&s), 1);
  ASSERT_EQ(SET_setElementType(s, SET_TYPE_TEXT), 1);
  SESSION_failAllocationsAfter(1);
  EXPECT_EQ(SET_add(s, reinterpret_cast<intptr_t>("text")), 0);
  // A failed add must not leave a counted entry without its text.
  EXPECT_EQ(SET_count(s), 0);
  SESSION_failAllocationsAfter(0);
  SET_free(s);
}

TEST_F(SessionTest, ErrorChannelNamesTheOperation) {
  // The count runs on through the session, so only its increase is checked.
  long before = SESSION_errorCount();
  testing::internal::CaptureStderr();
  SESSION_stderr("PREJCL_push");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "prejcl: internal: PREJCL_push\n");
  EXPECT_EQ(SESSION_errorCount(), before + 1);
}

TEST(DbView, SettingsBaseDirAndSearchDirs) {
  dbview *view = DBVIEW_new();
  ASSERT_NE(view, nullptr);
  EXPECT_NE(DBVIEW_fileLayer(view), 0);
  EXPECT_STREQ(DBVIEW_baseDir(view), "");
  DBVIEW_setBaseDir(view, "/work/base");
  // A missing final slash is added and an existing one is not doubled. An empty directory stays
  // empty, since a slash alone would name the root.
  EXPECT_STREQ(DBVIEW_baseDir(view), "/work/base/");
  DBVIEW_setBaseDir(view, "/work/base/");
  EXPECT_STREQ(DBVIEW_baseDir(view), "/work/base/");
  DBVIEW_setBaseDir(view, "");
  EXPECT_STREQ(DBVIEW_baseDir(view), "");

  DBVIEW_setSetting(view, 1, 65148, 1);
  long v = 77;
  EXPECT_EQ(DATABASE_getBySourceIndex(view, 1, 65148, 0, &v), 1);
  EXPECT_EQ(v, 1);
  // The marker 77 shows that a lookup that finds nothing leaves the caller's value alone. Both
  // numbers must match: 2 with 65148 and 1 with 65097 each miss.
  v = 77;
  EXPECT_EQ(DATABASE_getBySourceIndex(view, 2, 65148, 0, &v), 0);
  EXPECT_EQ(DATABASE_getBySourceIndex(view, 1, 65097, 0, &v), 0);
  EXPECT_EQ(v, 77);

  DBVIEW_addSearchDir(view, "/a");
  DBVIEW_addSearchDir(view, "/b");
  ASSERT_EQ(DBVIEW_searchDirCount(view), 2);
  EXPECT_STREQ(DBVIEW_searchDir(view, 0), "/a");
  EXPECT_STREQ(DBVIEW_searchDir(view, 1), "/b");
  EXPECT_EQ(DBVIEW_searchDir(view, 2), nullptr);
  DBVIEW_free(view);
}

// The view's C interface takes null views and arguments without harm, telling 0.
TEST(DbView, NullViewsAndArgumentsGiveZero) {
  long v = 5;
  EXPECT_EQ(DBVIEW_setBaseDir(nullptr, "/a"), 0);
  EXPECT_EQ(DBVIEW_addSearchDir(nullptr, "/a"), 0);
  EXPECT_EQ(DBVIEW_setSetting(nullptr, 1, 65097, 1), 0);
  EXPECT_EQ(DBVIEW_getSetting(nullptr, 1, 65097, &v), 0);
  EXPECT_STREQ(DBVIEW_baseDir(nullptr), "");
  EXPECT_EQ(DBVIEW_searchDirCount(nullptr), 0);
  EXPECT_EQ(DBVIEW_searchDir(nullptr, 0), nullptr);
  EXPECT_EQ(DBVIEW_fileLayer(nullptr), 0);
  DBVIEW_free(nullptr);

  dbview *view = DBVIEW_new();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(DBVIEW_addSearchDir(view, nullptr), 0);
  EXPECT_EQ(DBVIEW_searchDirCount(view), 0);
  EXPECT_EQ(DBVIEW_setSetting(view, 3, 65149, -2), 1);
  EXPECT_EQ(DBVIEW_getSetting(view, 3, 65149, nullptr), 0);
  EXPECT_EQ(DBVIEW_getSetting(view, 3, 65149, &v), 1);
  EXPECT_EQ(v, -2);
  // Unlike a null search directory, a null base directory is accepted and stands for none.
  EXPECT_EQ(DBVIEW_setBaseDir(view, nullptr), 1);
  EXPECT_STREQ(DBVIEW_baseDir(view), "");
  DBVIEW_free(view);
}

}  // namespace

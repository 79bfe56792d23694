// Containers: stable element addresses, ordered insertion, stable sort, binary searches,
// delete marks, and null containers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "prejcl/host/host.h"

namespace {

// The tests drive a container only through its C-style calls, which address elements by zero-based
// index and answer 1 when done and 0 when refused; a member search answers an index, or -1. Tests
// on ints share a fixture that makes a fresh container before each test and frees it afterwards,
// while those that need larger records, several containers or none make their own. A record
// carries its insertion number beside its key, so that records with equal keys can still be told
// apart once they have been moved.
struct rec {
  int key;
  int seq;
  char pad[248];
};
// Two 4-byte ints and 248 bytes of padding make exactly 256; a field added here has to be taken
// out of pad.
static_assert(sizeof(rec) == 256);

// Compares keys only and leaves seq out, so records with equal keys compare as 0 and their seq
// shows where they ended up. Comparing instead of subtracting cannot overflow.
int byKey(const void *a, const void *b) {
  int x = static_cast<const rec *>(a)->key, y = static_cast<const rec *>(b)->key;
  return (x > y) - (x < y);
}

int intCompare(const void *a, const void *b) {
  int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  return (x > y) - (x < y);
}

class ContnrTest : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body but still run TearDown. The first
  // size of 4 is small, so tests that add more than four elements also cover growth.
  void SetUp() override { ASSERT_EQ(CONTNR_new(&c, 4, sizeof(int)), 1); }
  void TearDown() override { CONTNR_free(c); }
  // ASSERT_EQ leaves only this helper when it fails, not the test that called it.
  void fill(const std::vector<int> &values) {
    for (int v : values) ASSERT_EQ(CONTNR_add(c, &v), 1);
  }
  // Reads by index up to the count, so elements marked for deletion are included until a crunch
  // removes them. EXPECT_EQ is used because ASSERT_EQ needs a function returning void.
  std::vector<int> contents() {
    std::vector<int> out;
    for (long i = 0; i < CONTNR_count(c); ++i) {
      void *p = nullptr;
      EXPECT_EQ(CONTNR_get(c, i, &p), 1);
      out.push_back(*static_cast<int *>(p));
    }
    return out;
  }
  contnr *c = nullptr;
};

TEST(Contnr, AddressesStayWhileGrowingByAppends) {
  contnr *c = nullptr;
  ASSERT_EQ(CONTNR_new(&c, 16, sizeof(rec)), 1);
  constexpr long kCount = 200000;
  std::vector<rec *> where;
  for (long i = 0; i < kCount; ++i) {
    void *p = nullptr;
    // The index equals the count on every pass, which makes the call append instead of fetch.
    ASSERT_EQ(CONTNR_getForUpdate(c, i, &p), 1);
    auto *r = static_cast<rec *>(p);
    ASSERT_EQ(r->key, 0);  // appended zero-filled
    r->key = static_cast<int>(i);
    where.push_back(r);
  }
  ASSERT_EQ(CONTNR_count(c), kCount);
  // A step of 997 samples 201 of the elements at positions that do not line up with powers of two.
  // The key was written through the address handed out at append time, so reading it back shows
  // that growth moved nothing.
  for (long i = 0; i < kCount; i += 997) {
    void *p = nullptr;
    ASSERT_EQ(CONTNR_get(c, i, &p), 1);
    EXPECT_EQ(p, where[static_cast<size_t>(i)]);
    EXPECT_EQ(where[static_cast<size_t>(i)]->key, i);
  }
  CONTNR_free(c);
}

TEST_F(ContnrTest, IndexesOutOfRangeFail) {
  fill({1, 2});
  // Starts as a non-null value that is never dereferenced, so the null seen below must have been
  // stored by the failing call.
  void *p = reinterpret_cast<void *>(1);
  EXPECT_EQ(CONTNR_get(c, 2, &p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CONTNR_get(c, -1, &p), 0);
  EXPECT_EQ(CONTNR_getForUpdate(c, 3, &p), 0);  // only index == count appends
  int v = 9;
  EXPECT_EQ(CONTNR_assign(c, 2, &v), 0);
  // Insertion accepts an index up to the count, so 2 would append and 3 is the first one refused;
  // assign needs an existing element and already refuses 2.
  EXPECT_EQ(CONTNR_insertElement(c, 3, &v), 0);
  EXPECT_EQ(CONTNR_markForDelete(c, 2), 0);
  EXPECT_EQ(contents(), (std::vector<int>{1, 2}));
}

TEST_F(ContnrTest, InsertAndAssign) {
  fill({1, 2, 3, 4, 5, 6, 7});
  int v = 0;
  ASSERT_EQ(CONTNR_insertElement(c, 0, &v), 1);
  v = 99;
  ASSERT_EQ(CONTNR_insertElement(c, 8, &v), 1);  // at the end
  v = 50;
  // The insertion at 0 moved everything up by one, so index 4 now holds 4, and that is the value
  // 50 replaces.
  ASSERT_EQ(CONTNR_assign(c, 4, &v), 1);
  EXPECT_EQ(contents(), (std::vector<int>{0, 1, 2, 3, 50, 5, 6, 7, 99}));
}

TEST_F(ContnrTest, InsertOfOwnElementCopiesItFirst) {
  fill({1, 2, 3, 4, 5, 6});
  void *p = nullptr;
  // p points at the 5 inside the container's own storage. Inserting at 0 shifts the elements,
  // after which that place holds 4; the value must therefore be taken before the shift.
  ASSERT_EQ(CONTNR_get(c, 4, &p), 1);
  ASSERT_EQ(CONTNR_insertElement(c, 0, p), 1);
  // The list is now 5 1 2 3 4 5 6, so index 5 is the original 5 and the crunch leaves the inserted
  // copy in front.
  ASSERT_EQ(CONTNR_markForDelete(c, 5), 1);
  ASSERT_EQ(CONTNR_crunch(c), 1);
  EXPECT_EQ(contents(), (std::vector<int>{5, 1, 2, 3, 4, 6}));
}

TEST(ContnrOrder, AddOrderedKeepsInsertionOrderAmongEquals) {
  contnr *c = nullptr;
  ASSERT_EQ(CONTNR_new(&c, 4, sizeof(rec)), 1);
  const int keys[] = {5, 1, 5, 3, 1, 5, 0, 9, 3};
  for (int i = 0; i < 9; ++i) {
    rec r{};
    r.key = keys[i];
    r.seq = i;
    ASSERT_EQ(CONTNR_addOrdered(c, &r, 0, byKey), 1);
  }
  std::vector<std::pair<int, int>> got;
  for (long i = 0; i < CONTNR_count(c); ++i) {
    void *p = nullptr;
    CONTNR_get(c, i, &p);
    got.emplace_back(static_cast<rec *>(p)->key, static_cast<rec *>(p)->seq);
  }
  // Each pair is key and insertion number: the three fives came as numbers 0, 2 and 5 and stay in
  // that order.
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{
                     {0, 6}, {1, 1}, {1, 4}, {3, 3}, {3, 8}, {5, 0}, {5, 2}, {5, 5}, {9, 7}}));
  CONTNR_free(c);
}

// Short lists (sorted in place) and long ones (sorted through an order of indexes) alike,
// with elements marked for deletion and without: equal keys keep their order, and each
// element's delete mark moves with it.
TEST(ContnrOrder, SortIsStable) {
  for (int count : {2, 5, 16, 17, 3000})
  for (bool marking : {true, false}) {
    SCOPED_TRACE(std::to_string(count) + (marking ? " marked" : " unmarked"));
    contnr *c = nullptr;
    ASSERT_EQ(CONTNR_new(&c, 4, sizeof(rec)), 1);
    for (int i = 0; i < count; ++i) {
      rec r{};
      // Gives at most 13 different keys, starting in falling order: for 16 elements they run 16,
      // 14, 12 and so on, and element 13 repeats the key of element 0. Counts 2 and 5 thus test
      // ordering alone, the longer ones stability too.
      r.key = count - ((i * 7919) % 13);
      r.seq = i;
      ASSERT_EQ(CONTNR_add(c, &r), 1);
      if (marking && i % 3 == 1) {
        ASSERT_EQ(CONTNR_markForDelete(c, i), 1);
      }
    }
    ASSERT_EQ(CONTNR_sort(c, byKey), 1);
    ASSERT_EQ(CONTNR_count(c), count);
    const rec *prev = nullptr;
    for (long i = 0; i < count; ++i) {
      void *p = nullptr;
      CONTNR_get(c, i, &p);
      auto *r = static_cast<const rec *>(p);
      // Marks were set by insertion number, so seq tells whether a record should be marked
      // wherever the sort has put it.
      ASSERT_EQ(CONTNR_isMarked(c, i), marking && r->seq % 3 == 1 ? 1 : 0) << "at " << i;
      if (prev) {
        ASSERT_LE(prev->key, r->key);
        if (prev->key == r->key) {
          ASSERT_LT(prev->seq, r->seq) << "at " << i;
        }
      }
      prev = r;
    }
    CONTNR_free(c);
  }
}

// Among equal elements both searches give the first: key 3 yields index 1, not 2 or 3. Key 8 is
// absent, so membership gives -1 while the first element not below it is the 9 at index 5.
TEST_F(ContnrTest, BinarySearches) {
  fill({1, 3, 3, 3, 7, 9});
  struct {
    int key;
    long member;  // quickMemberOf
    long ge;      // findFirstGE index, -1 when none
  } cases[] = {
      {0, -1, 0}, {1, 0, 0}, {2, -1, 1}, {3, 1, 1}, {4, -1, 4},
      {7, 4, 4},  {8, -1, 5}, {9, 5, 5}, {10, -1, -1},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.key);
    EXPECT_EQ(CONTNR_quickMemberOf(c, &k.key, intCompare), k.member);
    long at = 12345;
    EXPECT_EQ(CONTNR_findFirstGE(c, &k.key, intCompare, 1, &at), k.ge >= 0 ? 1 : 0);
    if (k.ge >= 0) {
      EXPECT_EQ(at, k.ge);
    }
  }
}

TEST_F(ContnrTest, SearchCallsComparatorWithKeyFirst) {
  // The key is a different type from the elements: a comparator that reads its first
  // argument as a key must see the key.
  fill({10, 20, 30});
  struct key {
    long wanted;
  } k{20};
  // The lambda captures nothing, which lets it convert to a plain function pointer; a capture
  // would stop it compiling as a comparator.
  auto cmp = [](const void *a, const void *b) {
    long x = static_cast<const key *>(a)->wanted;
    int y = *static_cast<const int *>(b);
    return (x > y) - (x < y);
  };
  EXPECT_EQ(CONTNR_quickMemberOf(c, &k, cmp), 1);
}

TEST_F(ContnrTest, MarkedElementsStayUntilCrunch) {
  fill({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Covers the first element, the last one and two neighbours, the places where closing the gaps
  // could go wrong.
  for (long i : {0, 3, 4, 9}) ASSERT_EQ(CONTNR_markForDelete(c, i), 1);
  ASSERT_EQ(CONTNR_markForDelete(c, 3), 1);  // twice is once
  EXPECT_EQ(CONTNR_count(c), 10);
  EXPECT_EQ(CONTNR_markedCount(c), 4);
  std::vector<long> marked;
  for (long i = -1; i <= 10; ++i)
    if (CONTNR_isMarked(c, i)) marked.push_back(i);
  EXPECT_EQ(marked, (std::vector<long>{0, 3, 4, 9}));  // out of range: not marked
  EXPECT_EQ(contents(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_EQ(CONTNR_crunch(c), 1);
  EXPECT_EQ(contents(), (std::vector<int>{1, 2, 5, 6, 7, 8}));
  EXPECT_EQ(CONTNR_markedCount(c), 0);
  EXPECT_EQ(CONTNR_isMarked(c, 0), 0);
  EXPECT_EQ(CONTNR_markedCount(nullptr), 0);
  EXPECT_EQ(CONTNR_isMarked(nullptr, 0), 0);
  // Marks do not outlive the crunch.
  ASSERT_EQ(CONTNR_crunch(c), 1);
  EXPECT_EQ(contents(), (std::vector<int>{1, 2, 5, 6, 7, 8}));
  fill({10});
  ASSERT_EQ(CONTNR_crunch(c), 1);
  EXPECT_EQ(contents(), (std::vector<int>{1, 2, 5, 6, 7, 8, 10}));
}

TEST_F(ContnrTest, ClearEmptiesAndAppendsStartZeroed) {
  fill({7, 7, 7, 7, 7, 7});
  ASSERT_EQ(CONTNR_markForDelete(c, 1), 1);
  ASSERT_EQ(CONTNR_clear(c), 1);
  EXPECT_EQ(CONTNR_count(c), 0);
  void *p = nullptr;
  ASSERT_EQ(CONTNR_getForUpdate(c, 0, &p), 1);
  EXPECT_EQ(*static_cast<int *>(p), 0);
  // This append takes index 1, where the mark stood before the clear. Had the mark survived, the
  // crunch would leave one element instead of two.
  ASSERT_EQ(CONTNR_getForUpdate(c, 1, &p), 1);
  ASSERT_EQ(CONTNR_crunch(c), 1);  // the old mark is gone
  EXPECT_EQ(CONTNR_count(c), 2);
}

// Appends go behind the last element wherever it stands: after a crunch and a clear, and
// across the ends of chunks (4, 8, 16 ... elements), each lands where its index is read,
// zero-filled and unmarked, whatever the place held before.
TEST_F(ContnrTest, AppendsAfterCrunchAndClearLandAtTheirIndexes) {
  std::vector<int> want;
  // Appends to the container and to want, the model it is compared with. The index passed is the
  // count before the call; afterwards the new element is at count - 1, and a fetch there must give
  // the same address.
  auto append = [&](int value) {
    void *p = nullptr;
    ASSERT_EQ(CONTNR_getForUpdate(c, CONTNR_count(c), &p), 1);
    ASSERT_EQ(*static_cast<int *>(p), 0);
    ASSERT_EQ(CONTNR_isMarked(c, CONTNR_count(c) - 1), 0);
    void *at = nullptr;
    ASSERT_EQ(CONTNR_get(c, CONTNR_count(c) - 1, &at), 1);
    ASSERT_EQ(at, p);
    *static_cast<int *>(p) = value;
    want.push_back(value);
  };
  for (int round = 0; round < 3; ++round) {
    for (int v : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}) append(100 * round + v);
    // Goes from the end down so that each erase in want leaves the lower indexes valid; marks move
    // nothing in the container. In round 0, 13 elements lose indexes 12, 9, 6, 3 and 0, leaving 8,
    // and the nine appends that follow make 17.
    for (long i = CONTNR_count(c) - 1; i >= 0; i -= 3) {
      ASSERT_EQ(CONTNR_markForDelete(c, i), 1);
      want.erase(want.begin() + i);
    }
    ASSERT_EQ(CONTNR_crunch(c), 1);
    for (int v : {50, 51, 52, 53, 54, 55, 56, 57, 58}) append(100 * round + v);
    EXPECT_EQ(contents(), want) << "round " << round;
  }
  ASSERT_EQ(CONTNR_markForDelete(c, 2), 1);
  ASSERT_EQ(CONTNR_clear(c), 1);
  want.clear();
  for (int v = 1; v <= 40; ++v) append(v);
  EXPECT_EQ(contents(), want);
  EXPECT_EQ(CONTNR_markedCount(c), 0);
}

// Every call must take a null container: counts give 0, searches find nothing and changes are
// refused.
TEST(ContnrNull, NullContainerIsEmptyAndRefuses) {
  int v = 1;
  void *p = nullptr;
  long at = 0;
  EXPECT_EQ(CONTNR_count(nullptr), 0);
  EXPECT_EQ(CONTNR_get(nullptr, 0, &p), 0);
  EXPECT_EQ(CONTNR_getForUpdate(nullptr, 0, &p), 0);
  EXPECT_EQ(CONTNR_add(nullptr, &v), 0);
  EXPECT_EQ(CONTNR_insertElement(nullptr, 0, &v), 0);
  EXPECT_EQ(CONTNR_addOrdered(nullptr, &v, 0, intCompare), 0);
  EXPECT_EQ(CONTNR_sort(nullptr, intCompare), 0);
  EXPECT_EQ(CONTNR_quickMemberOf(nullptr, &v, intCompare), -1);
  EXPECT_EQ(CONTNR_findFirstGE(nullptr, &v, intCompare, 1, &at), 0);
  EXPECT_EQ(CONTNR_markForDelete(nullptr, 0), 0);
  EXPECT_EQ(CONTNR_crunch(nullptr), 0);
  EXPECT_EQ(CONTNR_clear(nullptr), 0);
  CONTNR_free(nullptr);
  // An element size of 0 is refused, and the non-null start value shows that the failed call
  // itself stores null.
  contnr *c = reinterpret_cast<contnr *>(1);
  EXPECT_EQ(CONTNR_new(&c, 4, 0), 0);
  EXPECT_EQ(c, nullptr);
}

}  // namespace

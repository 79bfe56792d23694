// Profile files read with the Windows profile rules, as a table of cases.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "prejcl/host/host.h"
#include "tests/support/testutil.h"

namespace {

using testutil::TempDir;

// Writes small profile files into a temporary directory and reads them back through the Windows
// profile calls, comparing text, returned length and untouched buffer bytes. Tables drive the
// parsing rules for strings and integers, and separate tests cover cut values, absent files and
// file attributes. The last test watches the count of file reads, which keeps running across
// tests, to show that lookups share one read until the file changes. It also checks that a path
// refused by its state yields the default.
struct stringCase {
  const char *what;
  const char *file;
  const char *section, *key, *defaultValue;
  const char *expected;
};

// A key that is present with an empty value gives "", while the default serves only when the key
// is not found. The search ends at the first section of that name: with [S] A=1 followed by [S]
// K=2, K is not found and the result is D. Just the outer pair of quotes goes, so ''x'' becomes
// 'x'.
const stringCase kStringCases[] = {
    {"plain", "[S]\nK=V\n", "S", "K", "D", "V"},
    {"section and key without regard to case", "[DsnMap]\nmy.lib=/x\n", "DSNMAP", "MY.LIB",
     "NONE", "/x"},
    {"blanks and tabs around key and value", "[S]\n \t K \t= \t V 1 \t\n", "S", "K", "", "V 1"},
    {"blanks inside the brackets", "[ S ]\nK=V\n", "S", "K", "", "V"},
    {"blanks before the section", "  [S]\nK=V\n", "S", "K", "", "V"},
    {"double quotes removed", "[S]\nK=\"a b \"\n", "S", "K", "", "a b "},
    {"single quotes removed", "[S]\nK='x'\n", "S", "K", "", "x"},
    {"only one pair of quotes", "[S]\nK=''x''\n", "S", "K", "", "'x'"},
    {"unmatched quotes stay", "[S]\nK=\"x'\n", "S", "K", "", "\"x'"},
    {"a lone quote stays", "[S]\nK=\"\n", "S", "K", "", "\""},
    {"CR LF line ends", "[S]\r\nA=1\r\nK=V\r\n", "S", "K", "", "V"},
    {"no final line end", "[S]\nK=V", "S", "K", "", "V"},
    {"first key wins", "[S]\nK=1\nK=2\n", "S", "K", "", "1"},
    {"first section wins", "[S]\nA=1\n[S]\nK=2\n", "S", "K", "D", "D"},
    {"key in another section", "[T]\nK=V\n[S]\nA=1\n", "S", "K", "D", "D"},
    {"key before any section", "K=V\n[S]\n", "S", "K", "D", "D"},
    {"comment line", "[S]\n;K=1\n  ; K=2\nK=3\n", "S", "K", "", "3"},
    {"semicolon inside a value", "[S]\nK=a;b ; c\n", "S", "K", "", "a;b ; c"},
    {"equals sign in the value", "[S]\nK=a=b\n", "S", "K", "", "a=b"},
    {"empty value", "[S]\nK=\nL=x\n", "S", "K", "D", ""},
    {"line without equals sign", "[S]\nK\nK=V\n", "S", "K", "", "V"},
    {"missing key", "[S]\nA=1\n", "S", "K", "NONE", "NONE"},
    {"missing section", "[T]\nK=1\n", "S", "K", "NONE", "NONE"},
    {"null default", "[S]\n", "S", "K", nullptr, ""},
    {"trailing blanks of the default dropped", "[S]\n", "S", "K", "D  ", "D"},
    {"UTF-8 mark at the start", "\xEF\xBB\xBF[S]\nK=V\n", "S", "K", "", "V"},
    {"backslashes as they stand", "[DSNMAP]\nA.B=D:\\JCL\\A.B\\\n", "DSNMAP", "A.B", "",
     "D:\\JCL\\A.B\\"},
};

TEST(Profile, StringTable) {
  TempDir dir;
  for (const stringCase &k : kStringCases) {
    SCOPED_TRACE(k.what);
    // Each case rewrites the same path, so contents remembered from the previous case would give a
    // wrong answer here.
    std::string path = dir.write("P.INI", k.file);
    char out[256];
    // The filler makes a missing terminator show up as trailing '#' characters in the comparison.
    memset(out, '#', sizeof out);
    unsigned long n =
        GetPrivateProfileStringA(k.section, k.key, k.defaultValue, out, sizeof out, path.c_str());
    EXPECT_STREQ(out, k.expected);
    EXPECT_EQ(n, strlen(k.expected));
  }
}

TEST(Profile, MissingFileGivesDefault) {
  TempDir dir;
  char out[16];
  EXPECT_EQ(GetPrivateProfileStringA("S", "K", "NONE", out, sizeof out,
                                     (dir / "absent.ini").c_str()),
            4u);
  EXPECT_STREQ(out, "NONE");
  // A directory given as the file counts as a missing file and gives the default.
  EXPECT_EQ(GetPrivateProfileStringA("S", "K", "NONE", out, sizeof out, dir.path().c_str()), 4u);
  EXPECT_STREQ(out, "NONE");
}

TEST(Profile, ValueIsCutToTheBuffer) {
  TempDir dir;
  std::string path = dir.write("P.INI", "[S]\nK=abcdefgh\n");
  char out[8];
  memset(out, '#', sizeof out);
  // The size includes the terminator: 4 leaves room for "abc", and the result counts the 3
  // characters copied, not the 8 in the file.
  EXPECT_EQ(GetPrivateProfileStringA("S", "K", "", out, 4, path.c_str()), 3u);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(out[4], '#');
  memset(out, '#', sizeof out);
  // With size 0 not even a terminator may be written, so the first byte keeps its filler.
  EXPECT_EQ(GetPrivateProfileStringA("S", "K", "", out, 0, path.c_str()), 0u);
  EXPECT_EQ(out[0], '#');
  // The default is cut by the same rule as a value from the file: size 5 gives "defa" and 4.
  EXPECT_EQ(GetPrivateProfileStringA("S", "X", "defaultvalue", out, 5, path.c_str()), 4u);
  EXPECT_STREQ(out, "defa");
}

TEST(Profile, IntTable) {
  TempDir dir;
  // Leading digits count and the rest is dropped, so 12abc gives 12. A value with no digits, abc,
  // gives 0 and not the default 5, but an empty value does give the default, unlike in the string
  // call. A negative number wraps to unsigned: -3 becomes 0u - 3u.
  struct {
    const char *line;
    int defaultValue;
    unsigned expected;
  } cases[] = {
      {"K=1", 0, 1},       {"K= 42 ", 0, 42},     {"K=12abc", 5, 12},
      {"K=abc", 5, 0},     {"K=-3", 0, 0u - 3u},  {"K=+7", 0, 7},
      {"K=\"9\"", 0, 9},   {"A=1", 5, 5},         {"K=", 5, 5},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.line);
    std::string path = dir.write("P.INI", std::string("[DSNMAP]\n") + k.line + "\n");
    EXPECT_EQ(GetPrivateProfileIntA("dsnmap", "k", k.defaultValue, path.c_str()), k.expected);
  }
  EXPECT_EQ(GetPrivateProfileIntA("S", "K", 3, (dir / "absent").c_str()), 3u);
}

TEST(Profile, FileAttributes) {
  TempDir dir;
  std::string file = dir.write("DSNDIR.MAP", "");
  EXPECT_EQ(GetFileAttributesA((dir / "SYMBOLIC.INI").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA(nullptr), INVALID_FILE_ATTRIBUTES);
  unsigned long a = GetFileAttributesA(file.c_str());
  EXPECT_NE(a, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(a, 0u);
  // Bit 0x10 marks a directory; it must be set here and clear for the plain file below.
  EXPECT_EQ(GetFileAttributesA(dir.path().c_str()) & 0x10, 0x10u);
  EXPECT_EQ(a & 0x10, 0u);
}

}  // namespace

namespace {

// A profile file is read and indexed once while it stays unchanged, read again when it
// changes, and only plain files within the size bound are read at all (a FIFO would block
// the run, /dev/zero fill its memory).
TEST(Profile, ReadOnceWhileUnchangedAndOnlyPlainFilesWithinTheBound) {
  TempDir dir;
  std::string big = "[S]\n";
  for (int i = 0; i < 100000; ++i) big += "K" + std::to_string(i) + "=V" + std::to_string(i) + "\n";
  std::string path = dir.write("P.INI", big);
  char out[64];
  // The counter also holds reads made by earlier tests, so only the difference from this point is
  // compared.
  long before = PROFILE_readCount();
  for (int i = 0; i < 1000; ++i) {
    // The step of 97 spreads the lookups over the file, up to K96903, which is still below the
    // 100000 keys written.
    std::string key = "K" + std::to_string(i * 97);
    ASSERT_GT(GetPrivateProfileStringA("S", key.c_str(), "", out, sizeof out, path.c_str()), 0u);
    ASSERT_EQ(std::string(out), "V" + std::to_string(i * 97));
    // A key that is not there must be answered from the index too; a miss that went back to the
    // file would raise the count.
    GetPrivateProfileStringA("S", "MISSING", "D", out, sizeof out, path.c_str());
  }
  EXPECT_EQ(PROFILE_readCount() - before, 1);
  // K1 was V1 until now, so the new text can only come from a second read.
  testutil::writeFile(path, "[S]\nK1=CHANGED AND LONGER\n");
  GetPrivateProfileStringA("S", "K1", "", out, sizeof out, path.c_str());
  EXPECT_STREQ(out, "CHANGED AND LONGER");
  EXPECT_EQ(PROFILE_state(path.c_str()), PROFILE_USABLE);

  ASSERT_EQ(mkfifo((dir / "FIFO.INI").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "ZERO.INI").c_str()), 0);
  // The 8 bytes before the filler put the file just over the bound. It does hold K=V, so getting
  // DEFAULT below shows that its contents were not used.
  std::string large = dir.write("LARGE.INI", "[S]\nK=V\n" + std::string(PROFILE_SIZE_MAX, ';'));
  struct Case {
    std::string path;
    long state;
  } cases[] = {{dir / "FIFO.INI", PROFILE_NOT_REGULAR}, {dir / "ZERO.INI", PROFILE_NOT_REGULAR},
               {large, PROFILE_TOO_LARGE}, {dir / "NONE.INI", PROFILE_ABSENT}, {dir.path(), PROFILE_NOT_REGULAR}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PROFILE_state(c.path.c_str()), c.state);
    EXPECT_EQ(GetPrivateProfileStringA("S", "K", "DEFAULT", out, sizeof out, c.path.c_str()), 7u);
    EXPECT_STREQ(out, "DEFAULT");
  }
}

}  // namespace

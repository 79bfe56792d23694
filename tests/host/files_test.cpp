// The file layer over descriptors, the split of paths, and the output files.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "prejcl/host/host.h"
#include "tests/support/testutil.h"

namespace {

using testutil::TempDir;

// The tests cover three groups of functions against real files in a temporary directory: COREAPI
// opens, reads, seeks and closes members through numeric handles, COREUTIL splits a path into
// directory and name, and OSFILE creates, writes and removes output files. A handle is valid when
// it is not negative, and a read gives the number of bytes, 0 at the end and a negative value on
// failure. Each test makes its own directory, so they share no files.
TEST(CoreApi, ReadsSeeksAndEnds) {
  TempDir dir;
  std::string path = dir.write("M.jcl", "0123456789");
  long f = COREAPI_open(1, path.c_str(), COREAPI_MODE_READ, 0);
  ASSERT_GE(f, 0);
  char buf[4096];
  EXPECT_EQ(COREAPI_read(1, f, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(COREAPI_seek(1, f, 7, 0), 7);
  EXPECT_EQ(COREAPI_read(1, f, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(COREAPI_read(1, f, buf, sizeof buf), 0);
  EXPECT_EQ(COREAPI_close(1, f), 0);
  EXPECT_LT(COREAPI_read(1, f, buf, sizeof buf), 0);  // closed
}

// Members of files left unchanged for a while are read from memory after their first
// opening: they read, seek and end as from the file, and any change to the file is seen.
TEST(CoreApi, SettledMembersReadAlikeAndFollowChanges) {
  TempDir dir;
  std::string path = dir.write("M.jcl", "0123456789");
  // Waits 2.1 seconds so that the file counts as unchanged for a while and its bytes may be kept.
  usleep(2100 * 1000);
  char buf[4096];
  // Both passes expect the same results, whether the bytes come from the file or from memory.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    long f = COREAPI_open(1, path.c_str(), COREAPI_MODE_READ, 0);
    // Two handles on one member are open together. Each keeps its own position, even when the
    // bytes behind them are shared.
    long g = COREAPI_open(1, path.c_str(), COREAPI_MODE_READ, 0);
    ASSERT_GE(f, 0);
    ASSERT_GE(g, 0);
    EXPECT_EQ(COREAPI_read(1, f, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(COREAPI_read(1, g, buf, 2), 2);  // a second reading of its own
    EXPECT_EQ(std::string(buf, 2), "01");
    EXPECT_EQ(COREAPI_seek(1, f, 4, 0), 4);    // where it stands
    EXPECT_EQ(COREAPI_seek(1, f, 7, 0), 7);
    EXPECT_EQ(COREAPI_read(1, f, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(COREAPI_read(1, f, buf, sizeof buf), 0);
    EXPECT_EQ(COREAPI_seek(1, f, 20, 0), 20);  // past the end: nothing to read
    EXPECT_EQ(COREAPI_read(1, f, buf, sizeof buf), 0);
    // Origin 2 counts from the end: 10 bytes less 1 gives position 9, with one byte left to read.
    EXPECT_EQ(COREAPI_seek(1, g, -1, 2), 9);
    EXPECT_EQ(COREAPI_read(1, g, buf, sizeof buf), 1);
    EXPECT_EQ(COREAPI_close(1, f), 0);
    EXPECT_EQ(COREAPI_close(1, g), 0);
    EXPECT_LT(COREAPI_read(1, f, buf, sizeof buf), 0);  // closed
    // A handle can be closed once; the second close must fail and not touch another reading.
    EXPECT_LT(COREAPI_close(1, f), 0);
  }
  // The same number of bytes written again under the old modification time: the change
  // time moved on, so the new bytes are read.
  struct stat st;
  // The times are taken before the rewrite, so that the old modification time can be put back
  // afterwards.
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  dir.write("M.jcl", "abcdefghij");
  // utimensat expects the access time first and the modification time second. Size and
  // modification time now match the old file, so a check of those two alone would serve the old
  // bytes.
  timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  long f = COREAPI_open(1, path.c_str(), COREAPI_MODE_READ, 0);
  ASSERT_GE(f, 0);
  EXPECT_EQ(COREAPI_read(1, f, buf, sizeof buf), 10);
  EXPECT_EQ(std::string(buf, 10), "abcdefghij");
  EXPECT_EQ(COREAPI_close(1, f), 0);
  // Gone, or no longer a plain file: not opened.
  ASSERT_EQ(unlink(path.c_str()), 0);
  // Bytes kept in memory must not outlive the file they came from.
  EXPECT_LT(COREAPI_open(1, path.c_str(), COREAPI_MODE_READ, 0), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_LT(COREAPI_open(1, path.c_str(), COREAPI_MODE_READ, 0), 0);
}

// A member written just now is held for the run that read it only: a later opening in that
// run reads the bytes it read first, the next run reads the file again, and outside a run
// such a member is read from its file at every opening.
TEST(CoreApi, NewMemberIsHeldForItsRunOnly) {
  TempDir dir;
  std::string path = dir.write("NEW.jcl", "first\n");
  auto readAll = [&]() {
    long f = COREAPI_open(1, path.c_str(), COREAPI_MODE_READ, 0);
    EXPECT_GE(f, 0);
    if (f < 0) return std::string();
    char buf[64];
    long n = COREAPI_read(1, f, buf, sizeof buf);
    EXPECT_EQ(COREAPI_close(1, f), 0);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };
  APPFILE_beginRun();
  EXPECT_EQ(readAll(), "first\n");
  dir.write("NEW.jcl", "second\n");
  EXPECT_EQ(readAll(), "first\n");
  APPFILE_endRun();
  APPFILE_beginRun();
  EXPECT_EQ(readAll(), "second\n");
  APPFILE_endRun();
  dir.write("NEW.jcl", "third\n");
  EXPECT_EQ(readAll(), "third\n");
  dir.write("NEW.jcl", "fourth\n");
  EXPECT_EQ(readAll(), "fourth\n");
}

// A member too large to be held is read from its file; within a run its descriptor is kept
// when it is closed and taken again by the next opening, which reads, seeks and ends as a
// fresh one would, beside another reading of the same member, from the bytes read ahead or
// past them; at the run's end, and outside a run at every close, no descriptor of it stays
// open.
TEST(CoreApi, LargeMembersKeepTheirDescriptorForTheRun) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; bytes.size() <= (2u << 20); ++i) bytes += "//* LINE " + std::to_string(i) + "\n";
  std::string path = dir.write("BIG.jcl", bytes);
  auto openFds = [] {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.path().empty() ? 0 : 1;
    return n;
  };
  auto readAt = [&](long f, long at, long size) {
    std::string got(static_cast<size_t>(size), '\0');
    EXPECT_EQ(COREAPI_seek(1, f, at, 0), at);
    long n = COREAPI_read(1, f, got.data(), size);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
  };
  const int before = openFds();
  APPFILE_beginRun();
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    long f = COREAPI_open(1, path.c_str(), COREAPI_MODE_READ, 0);
    ASSERT_GE(f, 0);
    ASSERT_LT(f, 1L << 30);  // a descriptor, not a held member
    long at = 1000 + pass * 777777;
    EXPECT_EQ(readAt(f, at, 4096), bytes.substr(static_cast<size_t>(at), 4096));
    long g = COREAPI_open(1, path.c_str(), COREAPI_MODE_READ, 0);  // open beside it
    ASSERT_GE(g, 0);
    EXPECT_NE(g, f);
    EXPECT_EQ(readAt(g, 0, 10), bytes.substr(0, 10));
    char buf[4096];
    EXPECT_EQ(COREAPI_read(1, f, buf, 5), 5);  // f goes on where it stood
    EXPECT_EQ(std::string(buf, 5), bytes.substr(static_cast<size_t>(at) + 4096, 5));
    EXPECT_EQ(COREAPI_seek(1, f, -3, 1), at + 4096 + 2);
    EXPECT_EQ(COREAPI_read(1, f, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), bytes.substr(static_cast<size_t>(at) + 4096 + 2, 3));
    const long end = static_cast<long>(bytes.size());
    EXPECT_EQ(readAt(g, end - 4, 4096), bytes.substr(bytes.size() - 4));
    EXPECT_EQ(COREAPI_read(1, g, buf, sizeof buf), 0);
    EXPECT_EQ(COREAPI_close(1, g), 0);
    EXPECT_EQ(COREAPI_close(1, f), 0);
  }
  // Read through in blocks from an odd offset, and back and forth across the bytes read ahead.
  long f = COREAPI_open(1, path.c_str(), COREAPI_MODE_READ, 0);
  ASSERT_GE(f, 0);
  std::string through;
  char block[4096];
  ASSERT_EQ(COREAPI_seek(1, f, 333, 0), 333);
  for (long n; (n = COREAPI_read(1, f, block, sizeof block)) > 0;) through.append(block, static_cast<size_t>(n));
  EXPECT_TRUE(through == bytes.substr(333));
  for (long at : {65536L - 100, 10L, 65536L * 3 - 1, 65536L - 100, static_cast<long>(bytes.size()) - 4096})
    EXPECT_EQ(readAt(f, at, 4096), bytes.substr(static_cast<size_t>(at), 4096)) << at;
  EXPECT_EQ(COREAPI_close(1, f), 0);
  EXPECT_EQ(openFds(), before + 2);  // the two kept for the run
  APPFILE_endRun();
  EXPECT_EQ(openFds(), before);
  f = COREAPI_open(1, path.c_str(), COREAPI_MODE_READ, 0);
  ASSERT_GE(f, 0);
  EXPECT_EQ(COREAPI_close(1, f), 0);
  EXPECT_EQ(openFds(), before);
}

// Runs on many threads at once keep at most 32 descriptors together, eight each.
TEST(CoreApi, KeptDescriptorsAreBoundedInTheProcess) {
  TempDir dir;
  std::string bytes(2u << 20, '*');
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i) paths.push_back(dir.write("M" + std::to_string(i) + ".jcl", bytes));
  auto openFds = [] {
    int n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const int before = openFds();
  constexpr int kThreads = 6;
  std::barrier kept(kThreads + 1), counted(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      APPFILE_beginRun();
      for (const std::string &path : paths) {
        long f = COREAPI_open(1, path.c_str(), COREAPI_MODE_READ, 0);
        if (f >= 0) COREAPI_close(1, f);
      }
      kept.arrive_and_wait();
      counted.arrive_and_wait();
      APPFILE_endRun();
    });
  }
  kept.arrive_and_wait();
  EXPECT_EQ(openFds() - before, 32);  // 48 closed in the runs, 32 of them kept
  counted.arrive_and_wait();
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(openFds(), before);
}

// The descriptors kept for a run give way when an opening finds none left.
TEST(CoreApi, KeptDescriptorsGiveWayWhenTheDescriptorsAreUsedUp) {
  TempDir dir;
  std::string bytes(3u << 20, '*');
  std::string a = dir.write("A.jcl", bytes), b = dir.write("B.jcl", bytes), c = dir.write("C.jcl", bytes);
  APPFILE_beginRun();
  for (const std::string &path : {a, b}) {
    long f = COREAPI_open(1, path.c_str(), COREAPI_MODE_READ, 0);
    ASSERT_GE(f, 0);
    EXPECT_EQ(COREAPI_close(1, f), 0);  // kept
  }
  // Every descriptor below the limit taken.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  int highest = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::atoi(e.path().filename().c_str()));
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(highest) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
  long f = COREAPI_open(1, c.c_str(), COREAPI_MODE_READ, 0);
  EXPECT_GE(f, 0);
  if (f >= 0) {
    char buf[8];
    EXPECT_EQ(COREAPI_read(1, f, buf, sizeof buf), 8);
    EXPECT_EQ(COREAPI_close(1, f), 0);
  }
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  APPFILE_endRun();
}

TEST(CoreApi, OnlyPlainFilesOpen) {
  TempDir dir;
  mkdir((dir / "sub").c_str(), 0700);
  std::string fifo = dir / "pipe";
  // An ordinary open of a pipe for reading waits for a writer, and none ever comes here. The
  // refusal must therefore come without blocking, or the test hangs.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &path : {dir.path(), dir / "sub", dir / "missing", fifo, std::string()})
    EXPECT_LT(COREAPI_open(1, path.c_str(), COREAPI_MODE_READ, 0), 0) << path;
  EXPECT_LT(COREAPI_open(1, nullptr, COREAPI_MODE_READ, 0), 0);
}

// Slash and backslash both separate, and the last of either kind decides: "a\b/c" splits at the
// slash, "a/b\c" at the backslash. Without a separator the directory is empty, and after a
// trailing one the name is empty.
TEST(CoreUtil, SplitsAtTheLastSeparator) {
  struct {
    const char *path, *dir, *name;
  } cases[] = {
      {"/a/b/MEMBER.jcl", "/a/b", "MEMBER.jcl"},
      {"D:\\JCL\\LIB\\PROC1", "D:\\JCL\\LIB", "PROC1"},
      {"a\\b/c", "a\\b", "c"},
      {"a/b\\c", "a/b", "c"},
      {"NAME", "", "NAME"},
      {"/dir/", "/dir", ""},
  };
  for (const auto &k : cases) {
    char dirOut[256], name[256];
    ASSERT_EQ(COREUTIL_splitCoreFileName(k.path, dirOut, name), 1);
    EXPECT_STREQ(dirOut, k.dir) << k.path;
    EXPECT_STREQ(name, k.name) << k.path;
  }
  char name[256];
  // A caller that wants only the name may pass null for the directory.
  ASSERT_EQ(COREUTIL_splitCoreFileName("/x/y", nullptr, name), 1);
  EXPECT_STREQ(name, "y");
  // A name of 400 characters is cut to 255, which with the terminator fills the 256-byte buffer.
  // The call still reports success.
  std::string longName = "/d/" + std::string(400, 'n');
  ASSERT_EQ(COREUTIL_splitCoreFileName(longName.c_str(), nullptr, name), 1);
  EXPECT_EQ(std::string(name), std::string(255, 'n'));
}

TEST(OsFile, CreateTruncatesWritesAndRemoves) {
  TempDir dir;
  std::string path = dir.write("out.txt", "old contents that are longer");
  long fd = OSFILE_create(path.c_str());
  ASSERT_GE(fd, 0);
  // One mebibyte in a single call: the whole count must come back, so a caller need not loop over
  // partial writes.
  std::string big(1 << 20, 'z');
  EXPECT_EQ(OSFILE_write(fd, "new", 3), 3);
  EXPECT_EQ(OSFILE_write(fd, big.data(), big.size()), static_cast<long>(big.size()));
  EXPECT_EQ(OSFILE_write(fd, "", 0), 0);
  EXPECT_EQ(OSFILE_close(fd), 0);
  EXPECT_EQ(testutil::readFile(path), "new" + big);
  std::string fresh = dir / "fresh";
  fd = OSFILE_create(fresh.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(OSFILE_close(fd), 0);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // The mask 0077 picks the permission bits of the group and of others, all of which must be off.
  EXPECT_EQ(st.st_mode & 0077, 0u);  // the owner's only
  EXPECT_EQ(OSFILE_write(-1, "x", 1), -1);
  EXPECT_EQ(OSFILE_remove(path.c_str()), 0);
  EXPECT_FALSE(testutil::fileExists(path));
  // Removing a file that is already gone is reported as a failure.
  EXPECT_EQ(OSFILE_remove(path.c_str()), -1);
  // Missing parent directories are not created.
  EXPECT_LT(OSFILE_create((dir / "no/such/dir/f").c_str()), 0);
}

// A temporary file is put in place of the file its target named when it was made: through
// the target's link then, and not through a link put at the target while it was written.
TEST(OsFile, TemporaryReplacesTheFileItsTargetNamedWhenMade) {
  TempDir dir;
  std::string real = dir.write("real.jcl", "old\n"), victim = dir.write("victim.jcl", "keep\n");
  std::string link = dir / "link.jcl", plain = dir.write("plain.jcl", "old\n"), fresh = dir / "fresh.jcl";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  struct Case {
    std::string target, replaced;
  } cases[] = {{link, real}, {plain, plain}, {fresh, fresh}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    char temp[4096];
    long fd = OSFILE_createTemp(c.target.c_str(), temp, sizeof temp);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(OSFILE_write(fd, "new\n", 4), 4);
    EXPECT_EQ(OSFILE_close(fd), 0);
    // The target made a link to another file meanwhile (a plain one or none before).
    if (c.target != link) {
      unlink(c.target.c_str());
      ASSERT_EQ(symlink(victim.c_str(), c.target.c_str()), 0);
    }
    EXPECT_EQ(OSFILE_commitTemp(temp, c.target.c_str()), 0);
    EXPECT_EQ(testutil::readFile(c.replaced), "new\n");
    EXPECT_EQ(testutil::readFile(victim), "keep\n");
    EXPECT_FALSE(testutil::fileExists(temp));
  }
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link that stood at the start is kept
}

// Writes handed over to the writing thread land in order, each file's apart, while the
// caller reuses each buffer as soon as the next hand-over of its file has returned; more
// files than the thread takes at once are written in place; a failure is told once, at the
// next wait for its file, and its close is not whole.
TEST(OsFile, WritesBehindLandInOrderAndTellTheirFailure) {
  TempDir dir;
  constexpr int kFiles = 6;
  long fds[kFiles];
  std::string want[kFiles];
  for (int f = 0; f < kFiles; ++f) {
    fds[f] = OSFILE_create((dir / ("f" + std::to_string(f))).c_str());
    ASSERT_GE(fds[f], 0);
  }
  std::vector<std::string> buffers[kFiles];
  for (auto &b : buffers) b.assign(2, std::string());
  for (int round = 0; round < 200; ++round) {
    for (int f = 0; f < kFiles; ++f) {
      // Two buffers a file, turn about: the one handed over two rounds ago is free again.
      std::string &b = buffers[f][static_cast<size_t>(round % 2)];
      b.assign(static_cast<size_t>(1000 + round * 37 + f), static_cast<char>('a' + (round + f) % 26));
      ospiece pieces[] = {{b.data(), 7}, {b.data() + 7, b.size() - 7}, {"|", 1}};
      ASSERT_EQ(OSFILE_writeBehind(fds[f], pieces, 3), 1);
      want[f] += b + "|";
    }
  }
  EXPECT_EQ(OSFILE_writeWait(fds[0]), 1);
  for (int f = 0; f < kFiles; ++f) {
    EXPECT_EQ(OSFILE_close(fds[f]), 0);
    EXPECT_EQ(testutil::readFile(dir / ("f" + std::to_string(f))), want[f]) << "file " << f;
  }
  OSFILE_endWriteBehind();

  // A device that takes nothing: the hand-over is made, the failure comes with the wait.
  OSFILE_clearFailure();
  char temp[4096];
  long full = OSFILE_createTemp("/dev/full", temp, sizeof temp);
  ASSERT_GE(full, 0);
  ospiece piece{"lost", 4};
  EXPECT_EQ(OSFILE_writeBehind(full, &piece, 1), 1);
  EXPECT_EQ(OSFILE_writeWait(full), 0);
  char target[4096];
  EXPECT_EQ(OSFILE_failure(target, sizeof target), ENOSPC);
  EXPECT_STREQ(target, "/dev/full");
  EXPECT_EQ(OSFILE_writeBehind(full, &piece, 1), 0);  // nothing more of it is written
  EXPECT_EQ(OSFILE_close(full), -1);
  OSFILE_clearFailure();
  // The next file under the same descriptor number starts without the failure.
  long again = OSFILE_create((dir / "again").c_str());
  ASSERT_GE(again, 0);
  EXPECT_EQ(OSFILE_writeBehind(again, &piece, 1), 1);
  EXPECT_EQ(OSFILE_close(again), 0);
  EXPECT_EQ(testutil::readFile(dir / "again"), "lost");
  EXPECT_EQ(OSFILE_failure(target, sizeof target), 0);
  OSFILE_endWriteBehind();
}

// Threads that write behind at once each have a writer of their own: every file gets its
// own bytes, in order.
TEST(OsFile, ThreadsWriteBehindEachWithAWriterOfItsOwn) {
  TempDir dir;
  constexpr int kThreads = 4;
  std::vector<std::string> got(kThreads), want(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string path = dir / ("t" + std::to_string(t));
      long fd = OSFILE_create(path.c_str());
      if (fd < 0) return;
      std::string buffers[2];
      for (int round = 0; round < 300; ++round) {
        std::string &b = buffers[round % 2];
        b.assign(static_cast<size_t>(500 + round), static_cast<char>('A' + (t * 7 + round) % 26));
        ospiece piece{b.data(), b.size()};
        if (OSFILE_writeBehind(fd, &piece, 1) != 1) break;
        want[static_cast<size_t>(t)] += b;
      }
      if (OSFILE_close(fd) == 0) got[static_cast<size_t>(t)] = testutil::readFile(path);
      OSFILE_endWriteBehind();
    });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(got[static_cast<size_t>(t)] == want[static_cast<size_t>(t)]) << t;
}

// A file written behind that replaces another: put in place it holds the new bytes, and the
// replaced file, still open for reading, keeps the old ones (its pages let go from memory
// meanwhile are read again from the disk).
TEST(OsFile, WrittenBehindAFileReplacesAnotherAndBothKeepTheirBytes) {
  TempDir dir;
  const std::string old(3 << 20, 'o'), fresh(3 << 20, 'n');
  std::string target = dir.write("out.map", old);
  int reader = open(target.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  char temp[4096];
  long fd = OSFILE_createTemp(target.c_str(), temp, sizeof temp);
  ASSERT_GE(fd, 0);
  for (size_t at = 0; at < fresh.size(); at += 1 << 20) {
    ospiece piece{fresh.data() + at, 1 << 20};
    ASSERT_EQ(OSFILE_writeBehind(fd, &piece, 1), 1);
  }
  EXPECT_EQ(OSFILE_close(fd), 0);
  EXPECT_EQ(OSFILE_commitTemp(temp, target.c_str()), 0);
  OSFILE_endWriteBehind();
  EXPECT_TRUE(testutil::readFile(target) == fresh);
  std::string before;
  char block[65536];
  for (ssize_t n; (n = read(reader, block, sizeof block)) > 0;) before.append(block, static_cast<size_t>(n));
  close(reader);
  EXPECT_TRUE(before == old);
}

TEST(OsFile, RegularOrAbsent) {
  TempDir dir;
  std::string file = dir.write("f", "x");
  mkdir((dir / "d").c_str(), 0700);
  // The link exists but its target does not. A check that follows links would take it for an
  // absent file, so the link itself has to be noticed for the answer to be 0.
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  EXPECT_EQ(OSFILE_isRegularOrAbsent(file.c_str()), 1);
  EXPECT_EQ(OSFILE_isRegularOrAbsent((dir / "absent").c_str()), 1);
  EXPECT_EQ(OSFILE_isRegularOrAbsent((dir / "d").c_str()), 0);
  EXPECT_EQ(OSFILE_isRegularOrAbsent((dir / "dangling").c_str()), 0);
}

}  // namespace

// Two paths name the same target when they reach one file, or when neither reaches a file
// and both name one entry of one directory; a link that leads nowhere is replaced itself, so
// it names no other target than itself.
TEST(OsFile, SameTarget) {
  TempDir dir;
  std::string file = dir.write("f.jcl", "x\n");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir / "sub").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "new.map").c_str(), (dir / "dangling").c_str()), 0);
  struct Case {
    std::string a, b;
    long same;
  } cases[] = {
      {file, file, 1},
      {file, dir / "sub/../f.jcl", 1},
      {file, dir / "g.jcl", 0},                      // a file and a path without one
      {dir / "g.jcl", file, 0},
      {dir / "g.jcl", dir / "h.jcl", 0},             // two new files of other names
      {dir / "g.jcl", dir / "./g.jcl", 1},           // one new file, two spellings
      {dir / "sub/g.jcl", dir / "link/g.jcl", 1},    // through a linked directory
      {dir / "sub/g.jcl", dir / "g.jcl", 0},         // one name in two directories
      {dir / "dangling", dir / "new.map", 0},        // a link that leads nowhere: itself
      {dir / "dangling", dir / "sub/../dangling", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(OSFILE_sameTarget(c.a.c_str(), c.b.c_str()), c.same) << c.a << " " << c.b;
  // Among other paths that name other targets (and a null and an empty one), the pair
  // decides, wherever it stands and however many paths there are.
  std::string other1 = dir.write("o1", "1"), other2 = dir / "sub/o2";
  for (const Case &c : cases) {
    const char *four[] = {other1.c_str(), c.a.c_str(), nullptr, other2.c_str(), "", c.b.c_str()};
    EXPECT_EQ(OSFILE_anySameTarget(four, 6), c.same) << c.a << " " << c.b;
    std::vector<std::string> many;
    for (int i = 0; i < 9; ++i) many.push_back(dir / ("m" + std::to_string(i)));
    many.push_back(c.a);
    many.push_back(c.b);
    std::vector<const char *> paths;
    for (const std::string &m : many) paths.push_back(m.c_str());
    EXPECT_EQ(OSFILE_anySameTarget(paths.data(), paths.size()), c.same) << c.a << " " << c.b << " of 11";
  }
  const char *distinct[] = {file.c_str(), other1.c_str(), other2.c_str()};
  EXPECT_EQ(OSFILE_anySameTarget(distinct, 3), 0);
  EXPECT_EQ(OSFILE_anySameTarget(distinct, 1), 0);
  EXPECT_EQ(OSFILE_anySameTarget(nullptr, 2), 0);
}

// The procedure registry and lookup on reader contexts: in-stream definitions registered and
// passed over, found again without regard to case and from members whose paths hold blanks,
// and catalogued procedures along the library search order or by the default search.
#include <string>

#include "testutil.h"

namespace {

// Checks how in-stream procedures are registered and how procedures are found, using small members
// written to a temporary directory. Registration leaves a text of name, path and source kind in
// runState->instreamProcs. The lookup tests put such texts, library directories or default search
// directories in place by hand, then call PREJCL_findProc on a context that carries just a name.
// The helpers read back what the calls left in that shared state.
class Registry : public testutil::RunFixture {
 protected:
  // Uses EXPECT rather than ASSERT because a gtest ASSERT cannot be used in a function that
  // returns a value. The context goes into the fixture's extra list, and the tests do not free it
  // themselves.
  jclfile *newProc(const char *name) {
    jclfile *proc = nullptr;
    EXPECT_EQ(PREJCL_newFile(&proc), 1);
    extra.push_back(proc);
    PREJCL_copyField(proc->procName, sizeof proc->procName, name);
    return proc;
  }
  // The set holds plain integers, and here each one is a pointer to a C string. An index without
  // an entry gives an empty string, so a comparison fails instead of reading a wild pointer.
  std::string entry(long index) {
    intptr_t v = 0;
    if (SET_get(runState->instreamProcs, index, &v) != 1) return "";
    return reinterpret_cast<const char *>(v);
  }
  // Reading may be going on in a nested member, so the chain of includes is followed to its
  // innermost context, whose line is the current one.
  static std::string current(jclfile *ctx) {
    while (ctx->include != nullptr) ctx = ctx->include;
    return ctx->line;
  }
  std::string lineMapName(long index) {
    void *p = nullptr;
    if (CONTNR_get(lineMapNames, index, &p) != 1) return "";
    return static_cast<const char *>(p);
  }
};

TEST_F(Registry, DefinitionRegisteredAndPassedOverUpToPend) {
  jclfile *top = openJob("//MYPROC PROC A=1\n//S1 EXEC PGM=X\n// PEND\n//NEXT EXEC PGM=Y\n", "my jobs/JOB A.jcl");
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  // openJob leaves the reader ahead of the first line, so the readLine above is what brings the
  // PROC statement into place. Registration then reads on by itself and stops on the PEND line,
  // not behind it.
  EXPECT_EQ(PREJCL_registerInstreamProc(top), 1);
  ASSERT_EQ(SET_count(runState->instreamProcs), 1);
  EXPECT_EQ(entry(0), "MYPROC " + (dir / "my jobs/JOB A.jcl") + " 63539");
  EXPECT_EQ(current(top), "// PEND");
  // Nothing of the definition is written.
  EXPECT_EQ(writtenText(), "");
}

TEST_F(Registry, OtherStatementIsNotRegistered) {
  jclfile *top = openJob("//S1 EXEC PGM=X\n");
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  EXPECT_EQ(PREJCL_registerInstreamProc(top), 0);
  EXPECT_EQ(SET_count(runState->instreamProcs), 0);
  EXPECT_EQ(current(top), "//S1 EXEC PGM=X");
}

TEST_F(Registry, DefinitionWithoutPendTakesTheRestOfTheMember) {
  jclfile *top = openJob("//P PROC\n//S1 EXEC PGM=X\n//S2 EXEC PGM=Y\n");
  ASSERT_EQ(PREJCL_readLine(top, 1), 1);
  EXPECT_EQ(PREJCL_registerInstreamProc(top), 1);
  // With no PEND to stop at, registration has consumed S1 and S2 as well, and the next read
  // reports the end of the input.
  EXPECT_EQ(PREJCL_readLine(top, 1), 0);
}

// A name compared without regard to case, a path holding blanks: the entry still finds its
// member, where an unnamed PROC statement begins the procedure.
TEST_F(Registry, InstreamLookupIgnoresCaseAndKeepsBlanksInPath) {
  std::string path = dir.write("my jobs/JOB A.jcl", "//J JOB\n// PROC\n//S1 EXEC PGM=X\n// PEND\n");
  // The entry has the form that registration writes. The path between name and kind contains
  // blanks of its own, so it cannot be taken as a single blank-delimited word.
  std::string text = "MYPROC " + path + " 63539";
  SET_add(runState->instreamProcs, reinterpret_cast<intptr_t>(text.c_str()));
  jclfile *proc = newProc("myproc");
  ASSERT_EQ(PREJCL_findProc(proc), 1);
  EXPECT_EQ(std::string(proc->path), path);
  EXPECT_EQ(proc->sourceKind, kKindJob);
  // The JOB line and the PROC statement have been passed over, and the reader stands on the first
  // line of the procedure body.
  EXPECT_EQ(current(proc), "//S1 EXEC PGM=X");
}

TEST_F(Registry, LaterDefinitionTriedWhenTheFirstMemberLacksIt) {
  std::string gone = dir / "gone/JOB.jcl";
  std::string path = dir.write("JOB2.jcl", "//P PROC\n//S2 EXEC PGM=Y\n// PEND\n");
  // Both entries carry the name P, but the first path does not exist. That failure must not end
  // the search, and path and source kind must both come from the second entry, where 63525 is
  // kKindInclude.
  std::string first = "P " + gone + " 63539";
  std::string second = "P " + path + " 63525";
  SET_add(runState->instreamProcs, reinterpret_cast<intptr_t>(first.c_str()));
  SET_add(runState->instreamProcs, reinterpret_cast<intptr_t>(second.c_str()));
  jclfile *proc = newProc("P");
  ASSERT_EQ(PREJCL_findProc(proc), 1);
  EXPECT_EQ(std::string(proc->path), path);
  EXPECT_EQ(proc->sourceKind, kKindInclude);
  EXPECT_EQ(current(proc), "//S2 EXEC PGM=Y");
}

TEST_F(Registry, LibraryFoundBeforeDefaultSearchAndNamed) {
  std::string lib = dir / "lib1";
  dir.write("lib1/CAT.jcl", "//CAT PROC\n//S1 EXEC PGM=LIB\n// PEND\n");
  dir.write("deflt/CAT.jcl", "//CAT PROC\n//S1 EXEC PGM=DEFAULT\n// PEND\n");
  SET_add(runState->libraries, reinterpret_cast<intptr_t>(lib.c_str()));
  // Both directories hold a CAT member, and the differing PGM values show which one was read.
  DBVIEW_addSearchDir(view, (dir / "deflt").c_str());
  jclfile *proc = newProc("CAT");
  ASSERT_EQ(PREJCL_findProc(proc), 1);
  EXPECT_EQ(std::string(proc->path), dir / "lib1/CAT.jcl");
  EXPECT_EQ(proc->sourceKind, kKindProc);
  EXPECT_EQ(current(proc), "//S1 EXEC PGM=LIB");
  ASSERT_EQ(CONTNR_count(lineMapNames), 1);
  EXPECT_EQ(lineMapName(0), dir / "lib1/CAT.jcl");
}

// A library member that exists but has no PROC statement settles the lookup with 0. The usable CAT
// in the default directory is not tried, unlike the in-stream case, where a failed entry leads on
// to the next.
TEST_F(Registry, LibraryMemberWithoutProcStatementEndsTheLookup) {
  std::string lib = dir / "lib1";
  dir.write("lib1/CAT.jcl", "//S1 EXEC PGM=LIB\n");
  dir.write("deflt/CAT.jcl", "//CAT PROC\n//S1 EXEC PGM=DEFAULT\n// PEND\n");
  SET_add(runState->libraries, reinterpret_cast<intptr_t>(lib.c_str()));
  DBVIEW_addSearchDir(view, (dir / "deflt").c_str());
  jclfile *proc = newProc("CAT");
  EXPECT_EQ(PREJCL_findProc(proc), 0);
  EXPECT_EQ(proc->handle, -1);
}

TEST_F(Registry, DefaultSearchDoesNotNameTheMember) {
  // The leading comment shows that the PROC statement need not be the first line of a catalogued
  // member.
  dir.write("deflt/CAT.jcl", "//* LEADING COMMENT\n//CAT PROC\n//S1 EXEC PGM=DEFAULT\n// PEND\n");
  DBVIEW_addSearchDir(view, (dir / "deflt").c_str());
  jclfile *proc = newProc("CAT");
  ASSERT_EQ(PREJCL_findProc(proc), 1);
  EXPECT_EQ(current(proc), "//S1 EXEC PGM=DEFAULT");
  EXPECT_EQ(CONTNR_count(lineMapNames), 0);
}

TEST_F(Registry, UnknownProcedureIsNotFound) {
  DBVIEW_addSearchDir(view, (dir / "deflt").c_str());
  jclfile *proc = newProc("NOSUCH");
  EXPECT_EQ(PREJCL_findProc(proc), 0);
  // A failed lookup leaves the path empty, so no attempted file name remains in the context.
  EXPECT_EQ(proc->path[0], '\0');
}

}  // namespace

// The host stand-in: containers, session memory and error channel, the settings database,
// the file layer, profile (INI) files, member search and the output files of a run.
// This library is the only code of the project that touches the operating system.
#ifndef PREJCL_HOST_HOST_H
#define PREJCL_HOST_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "prejcl/prejcl.h"  // dbview
#include "prejcl/view.h"    // DBVIEW_new, DBVIEW_baseDir, ...

extern "C" {

// ---- Containers ---------------------------------------------------------------------
// contnr: growable array of fixed-size elements.  Elements are stored in chunks that never
// move, so the address of an element stays valid while the container grows by appends.
// Inserting, crunching or sorting moves contents between addresses.
typedef struct contnr contnr;
typedef int (*CONTNR_compare)(const void *a, const void *b);

long CONTNR_new(contnr **out, long initialCount, long elementSize);
long CONTNR_count(const contnr *c);                       // element count, 0 for null
long CONTNR_get(contnr *c, long index, void **out);       // pointer in place; 0 when out of range
long CONTNR_getForUpdate(contnr *c, long index, void **out);  // index == count appends zeroed
long CONTNR_add(contnr *c, const void *element);          // copy appended
long CONTNR_insertElement(contnr *c, long index, const void *element);  // copy before index
long CONTNR_assign(contnr *c, long index, const void *element);         // overwrite with copy
long CONTNR_addOrdered(contnr *c, const void *element, long unused, CONTNR_compare cmp);
long CONTNR_sort(contnr *c, CONTNR_compare cmp);          // stable
// Searches call cmp(key, element).
long CONTNR_quickMemberOf(contnr *c, const void *key, CONTNR_compare cmp);  // index or -1
long CONTNR_findFirstGE(contnr *c, const void *key, CONTNR_compare cmp, long one, long *outIndex);
long CONTNR_markForDelete(contnr *c, long index);         // indexes stay valid until crunch
long CONTNR_crunch(contnr *c);                            // marked removed, order kept
long CONTNR_isMarked(const contnr *c, long index);        // 1 when marked for deletion
long CONTNR_markedCount(const contnr *c);                 // elements marked, 0 for null
long CONTNR_clear(contnr *c);
long CONTNR_free(contnr *c);                              // null is harmless

// set: indexed collection of values; with element type 277 the values are texts of which
// the set keeps copies (SET_get then gives the address of the kept copy).
typedef struct set set;
enum { SET_TYPE_TEXT = 277 };
long SET_new(set **out);
long SET_setElementType(set *s, long type);
long SET_count(const set *s);
long SET_add(set *s, intptr_t value);
long SET_get(set *s, long index, intptr_t *out);
long SET_find(set *s, intptr_t value);                    // index, or -1
long SET_memberOf(set *s, intptr_t value);
long SET_free(set *s);

// strtab: pool of texts that live until the pool is freed.
typedef struct strtab strtab;
long STRTAB_new(strtab **out, long initialSize, void *, void *, void *, void *);
long STRTAB_putStringForPerm(strtab *t, const char *text, char **outText, uint32_t *outRef);
// The `length` bytes at text (none of them zero), kept as a text of their own.
long STRTAB_putTextForPerm(strtab *t, const char *text, size_t length, char **outText, uint32_t *outRef);
long STRTAB_free(strtab **t);

// ---- Session ------------------------------------------------------------------------
void *SESSION_malloc(size_t size);   // zero-filled, null when no memory is given
void *SESSION_mallocUncleared(size_t size);  // the same, its bytes left as they are
void SESSION_mfree(void *block);
long SESSION_stderr(const char *name);  // "prejcl: internal: NAME" on standard error
long SESSION_errorCount(void);          // reports made on this thread since it started
long SESSION_refusedCount(void);        // allocations refused on this thread since it started
// Fault injection for tests: the n-th allocation of this thread from now (1-based) and
// every later one fail; 0 turns it off.
void SESSION_failAllocationsAfter(long n);
// A time limit on the runs of the calling thread: once `seconds` have passed from this call
// (0: no limit) the run stops where it reads its next line, writing nothing more, and ends
// with result 0 and no output files.  SESSION_stopped tells a run whether to stop (1): its
// thread's limit passed (the clock read at every 64th call) or SESSION_stopAll was called;
// SESSION_timedOut whether the thread's limit passed.  SESSION_stopAll (safe in a signal
// handler) stops every run of the process for good.
void SESSION_setTimeLimit(double seconds);
long SESSION_stopped(void);
long SESSION_timedOut(void);
void SESSION_stopAll(void);

// ---- The view -----------------------------------------------------------------------
// The view itself (base directory, ending with its separator or empty when there is none;
// settings per source index; default search directories in order) is made and read through
// prejcl/view.h.  Beside it the expander asks for the file-layer handle of its calls and
// reads settings through the database.
long DBVIEW_fileLayer(const dbview *view);
long DATABASE_getBySourceIndex(dbview *view, uint32_t sourceIndex, long settingId, long zero,
                               long *outValue);

// Member search: in `library` (flag 1) or along the view's default search directories
// (flag 0, library null), a file named `member` or `member.EXT`, without regard to case;
// the exact name first, then the first in byte order.  outPath and outSecond hold 256 bytes.
// A run of the expander: between its begin and end, a directory listing kept, or a member
// held, is checked against the file system once, not at every lookup or open.  Outside a run
// every lookup checks it.  The run number is 0 outside a run.
void APPFILE_beginRun(void);
void APPFILE_endRun(void);
unsigned long APPFILE_runNumber(void);
long APPFILE_findSourceFile(dbview *view, const char *library, const char *member,
                            long sourceKind, char *outPath, char *outSecond, long flag,
                            void *, void *, uint32_t sourceIndex);
// The directory a library text names as the member search takes it into `out` (`size`
// bytes): "\" read as "/", a relative one from the view's base directory, trailing
// separators dropped.  1, or 0 when it does not fit.
long APPFILE_libraryDir(const dbview *view, const char *library, char *out, size_t size);

// What the member search finds for `member` in the directory `dir` (as the search resolves
// it), to tell why a member was not read: APPFILE_NONE when no file has its name; else the
// file the search takes (the first plain file in its order; without one, the first file of
// the name, APPFILE_NOT_REGULAR), its path in outPath (256 bytes), which cannot be read,
// is larger than COREAPI_MEMBER_MAX, or can be used (APPFILE_USABLE: the run did not open
// it, for want of descriptors, say, or a bound).  APPFILE_BAD_NAME when the name can never
// be a member's: it is empty, begins with "." or holds a separator or control byte.
// APPFILE_BROKEN_LINK in place of APPFILE_NOT_REGULAR when that first file is a symbolic
// link that leads to no file (it dangles, or the links loop).
enum {
  APPFILE_NONE = 0,
  APPFILE_USABLE = 1,
  APPFILE_NOT_REGULAR = 2,
  APPFILE_UNREADABLE = 3,
  APPFILE_TOO_LARGE = 4,
  APPFILE_BAD_NAME = 5,
  APPFILE_BROKEN_LINK = 6,
};
long APPFILE_probeMember(dbview *view, const char *dir, const char *member, char *outPath);
// The errno with which listing the directory `dir` was last refused in this process (EMFILE
// when the descriptors were exhausted, say); 0 when it never was.
long APPFILE_listingRefusal(dbview *view, const char *dir);
// (A null view takes a relative dir from the current directory.)

// ---- File layer ---------------------------------------------------------------------
enum { COREAPI_MODE_READ = 0x9000 };
long COREAPI_open(long fileLayer, const char *path, long mode, long zero);  // negative: error
long COREAPI_seek(long fileLayer, long file, long offset, long whence);
long COREAPI_read(long fileLayer, long file, void *buffer, long size);  // 0 at end, <0 error
long COREAPI_close(long fileLayer, long file);
// Forgets the members trusted for the run going on in this thread: at its end
// (APPFILE_endRun), or where a member is known to have been written anew within the run.
void COREAPI_forgetMembers(void);
// Members are plain files of at most COREAPI_MEMBER_MAX bytes; a larger one is not opened.
enum : long long { COREAPI_MEMBER_MAX = 256LL << 20 };
// Why the file layer refused to open path last in this process: the errno of the failed
// open (ENOENT, EACCES, EMFILE, ...), EFBIG for a plain file larger than
// COREAPI_MEMBER_MAX, EINVAL for one that is not a plain file; 0 when it did not refuse it.
long COREAPI_refusal(const char *path);
// The file-name part of path into outName (256 bytes); outDir, when given, the rest.
long COREUTIL_splitCoreFileName(const char *path, char *outDir, char *outName);

// ---- Profile files (INI) ------------------------------------------------------------
unsigned long GetPrivateProfileStringA(const char *section, const char *key,
                                       const char *defaultValue, char *out,
                                       unsigned long size, const char *fileName);
unsigned int GetPrivateProfileIntA(const char *section, const char *key, int defaultValue,
                                   const char *fileName);
enum : unsigned long { INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFul };
unsigned long GetFileAttributesA(const char *path);
// Profile files are plain files of at most PROFILE_SIZE_MAX bytes, opened without blocking
// and read once while they stay unchanged; any other is taken as having no entries.
enum : long { PROFILE_SIZE_MAX = 16L << 20 };
enum {
  PROFILE_USABLE = 1,
  PROFILE_ABSENT = 0,
  PROFILE_NOT_REGULAR = -1,
  PROFILE_TOO_LARGE = -2,
  PROFILE_UNREADABLE = -3,
};
long PROFILE_state(const char *fileName);
long PROFILE_readCount(void);  // profile files read (and indexed) since the process started

// ---- Output files -------------------------------------------------------------------
// An output is a plain file (or none yet) or a character device; anything else (a FIFO, a
// socket, a directory, a dangling link) is refused.  A plain file is written under the
// temporary name ".NAME.prejcl-XXXXXX" in the directory of its target (its symbolic links
// followed) and renamed onto it by OSFILE_commitTemp; a device is written directly (the
// temporary name is then empty).  Temporary files are created with the bits 0666 less the
// umask; one replacing a file takes that file's permission bits.
enum {
  OSFILE_TARGET_ABSENT = 0,
  OSFILE_TARGET_FILE = 1,
  OSFILE_TARGET_DEVICE = 2,
  OSFILE_TARGET_DIRECTORY = 3,
  OSFILE_TARGET_OTHER = 4,
};
long OSFILE_targetKind(const char *path);
// Descriptor for writing the target, its temporary path in outTemp; -1 (errno set) when
// the target is refused or cannot be made.
long OSFILE_createTemp(const char *target, char *outTemp, size_t tempSize);
long OSFILE_commitTemp(const char *temp, const char *target);  // 0; -1 (temp removed)
long OSFILE_discardTemp(const char *temp);                     // removes it; 0 or -1
// Removes every temporary file not yet committed or discarded, of every thread; safe in a
// signal handler.  A thread commits or discards the temporary files it created.
void OSFILE_removeTemps(void);
long OSFILE_create(const char *path);                         // descriptor, -1 on failure
// Creates a new file (0666 less the umask) from `name`, whose last six characters "XXXXXX"
// are replaced by random ones until no file of that name exists: its descriptor, -1 (errno
// set) when none could be made.
long OSFILE_createUnique(char *name);
long OSFILE_write(long fd, const void *data, size_t size);    // bytes written, -1 on error
// Writing behind the caller: the pieces are handed to a thread of the calling thread's own,
// which writes them to fd, in order, while the caller goes on; their bytes must stay as they
// are until the next OSFILE_writeBehind, OSFILE_writeWait, OSFILE_readAt, OSFILE_writeAt or
// OSFILE_close of fd, each of which first waits for the write handed over before.  1 when
// every write of fd so far was whole; 0 when one failed (noted as OSFILE_write notes it, on
// the calling thread; nothing more of fd is written).  Without such a thread the pieces are
// written at once.  OSFILE_close gives -1 when a write behind of the file failed.
struct ospiece {
  const void *data;
  size_t size;
};
long OSFILE_writeBehind(long fd, const struct ospiece *pieces, size_t count);
// The pieces written here and now, whole: 1, or 0 (noted as OSFILE_write notes it).
long OSFILE_writePieces(long fd, const struct ospiece *pieces, size_t count);
long OSFILE_writeWait(long fd);  // waits for fd's writes: 1 when every one was whole
// Ends the calling thread's writing thread (made again at the next hand-over); the files
// written behind are to be closed first.
void OSFILE_endWriteBehind(void);
// At a byte offset, leaving the file position as it was: bytes read (fewer at the end) or
// written whole, -1 on error.
long OSFILE_readAt(long fd, void *data, size_t size, long offset);
long OSFILE_writeAt(long fd, const void *data, size_t size, long offset);
long OSFILE_close(long fd);                                   // 0, -1 on error
long OSFILE_remove(const char *path);                         // 0, -1 on error
long OSFILE_isRegularOrAbsent(const char *path);              // 1 when a plain file or none
// The errno of the first failed write or close of an output on the calling thread since
// OSFILE_clearFailure (0: none), with the target it was for in outTarget.
long OSFILE_failure(char *outTarget, size_t size);
void OSFILE_clearFailure(void);
// 1 when both paths name one file: the same device and inode, or, when either does not
// exist yet, the same path as the file system resolves it.
long OSFILE_sameTarget(const char *a, const char *b);
// 1 when any two of the paths name one file, as OSFILE_sameTarget tells it (a null or empty
// path names none); each path is looked up once (of up to 8 paths; more are compared in pairs).
long OSFILE_anySameTarget(const char *const *paths, size_t count);

// ---- Inputs of a run ----------------------------------------------------------------
// The files the file layer and the profile functions open and the directories the member
// search lists are noted; a file that is one of them, or stands in such a directory (a
// member the run may read; hidden names aside), or is another name of one, is an input.
// The inputs noted are the calling thread's: those of the run it makes.
void OSFILE_beginInputs(void);                       // forgets every input noted
void OSFILE_noteInput(const char *path, long isDirectory);
// 1 when path names an existing input, with the input's path in outInput.
long OSFILE_inputNamed(const char *path, char *outInput, size_t size);

}  // extern "C"

#endif

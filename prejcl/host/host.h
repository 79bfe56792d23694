// The host stand-in: containers, session memory and error channel, the settings database,
// the file layer, profile (INI) files, member search and the output files of a run.
// This library is the only code of the project that touches the operating system.
#ifndef PREJCL_HOST_HOST_H
#define PREJCL_HOST_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "prejcl/prejcl.h"  // dbview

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
long STRTAB_free(strtab **t);

// ---- Session ------------------------------------------------------------------------
void *SESSION_malloc(size_t size);   // zero-filled, null when no memory is given
void SESSION_mfree(void *block);
long SESSION_stderr(const char *name);  // "prejcl: internal: NAME" on standard error
long SESSION_errorCount(void);          // reports made since the process started
long SESSION_refusedCount(void);        // allocations refused since the process started
// Fault injection for tests: the n-th allocation from now (1-based) and every later one
// fail; 0 turns it off.
void SESSION_failAllocationsAfter(long n);

// ---- The view -----------------------------------------------------------------------
// The host's view: file-layer handle, base directory (ending with its separator, or empty
// when there is none), settings per source index, default search directories in order.
dbview *DBVIEW_new(void);
void DBVIEW_free(dbview *view);
long DBVIEW_setBaseDir(dbview *view, const char *dir);  // separator added when missing
long DBVIEW_addSearchDir(dbview *view, const char *dir);
long DBVIEW_setSetting(dbview *view, uint32_t sourceIndex, long settingId, long value);
long DBVIEW_fileLayer(const dbview *view);
const char *DBVIEW_baseDir(const dbview *view);
long DBVIEW_searchDirCount(const dbview *view);
const char *DBVIEW_searchDir(const dbview *view, long index);

long DATABASE_getBySourceIndex(dbview *view, uint32_t sourceIndex, long settingId, long zero,
                               long *outValue);

// Member search: in `library` (flag 1) or along the view's default search directories
// (flag 0, library null), a file named `member` or `member.EXT`, without regard to case;
// the exact name first, then the first in byte order.  outPath and outSecond hold 256 bytes.
long APPFILE_findSourceFile(dbview *view, const char *library, const char *member,
                            long sourceKind, char *outPath, char *outSecond, long flag,
                            void *, void *, uint32_t sourceIndex);

// ---- File layer ---------------------------------------------------------------------
enum { COREAPI_MODE_READ = 0x9000 };
long COREAPI_open(long fileLayer, const char *path, long mode, long zero);  // negative: error
long COREAPI_seek(long fileLayer, long file, long offset, long whence);
long COREAPI_read(long fileLayer, long file, void *buffer, long size);  // 0 at end, <0 error
long COREAPI_close(long fileLayer, long file);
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

// ---- Output files -------------------------------------------------------------------
// Created (or truncated) for reading and writing, owner read and write permission.
long OSFILE_create(const char *path);                         // descriptor, -1 on failure
long OSFILE_write(long fd, const void *data, size_t size);    // bytes written, -1 on error
long OSFILE_close(long fd);                                   // 0, -1 on error
long OSFILE_remove(const char *path);                         // 0, -1 on error
long OSFILE_isRegularOrAbsent(const char *path);              // 1 when a plain file or none

}  // extern "C"

#endif

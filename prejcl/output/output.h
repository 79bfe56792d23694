// Output: the writer of the expanded text with its position count, and the line map.
#ifndef PREJCL_OUTPUT_OUTPUT_H
#define PREJCL_OUTPUT_OUTPUT_H

#include "prejcl/run/records.h"

void PREJCL_write(const char *format, ...) __attribute__((format(printf, 1, 2)));
// One line of in-stream data and its line end: under the system's rules stored as it is,
// never continued or rewritten (wrap.cpp).
void PREJCL_writeData(const char *line);
// The line assembler of the system's rules (wrap.cpp): lines stored through `store` as
// valid JCL; PREJCL_wrapRaw marks the line being started as data.
void PREJCL_wrapReset();
// The length of the source line that PREJCL_mapLine recorded last, when its text starts at
// this text position; -1 otherwise.
int64_t PREJCL_copiedLineLength(uint32_t textLine, uint32_t textColumn);
void PREJCL_wrapRaw();
void PREJCL_wrapPut(const char *text, size_t length, void (*store)(const char *, size_t));
void PREJCL_wrapFlush(void (*store)(const char *, size_t));
int32_t PREJCL_mapStart(jclfile *reader, uint16_t sourceKind, const char *memberName,
                        uint16_t blockKind);
void PREJCL_mapPosition(const char *name, int32_t sourceColumn, int32_t sourceLine);
void PREJCL_mapLine(jclfile *reader);
void PREJCL_mapEnd(jclfile *reader);
void PREJCL_writeHead(const char *label, const char *operation, jclfile *reader, int32_t column,
                      int32_t line);
void PREJCL_writeHeadAt(const char *label, const char *operation, jclfile *reader, int32_t line);
// The head of a statement recorded at the given line of the member at `path` (the member the
// statement was read from, which need not be open any more).
void PREJCL_writeHeadFrom(const char *label, const char *operation, const char *path, int32_t line);

// The two files are written under temporary names beside their targets and renamed into
// place when whole; a failed file is removed and its target left as it was.
// The expanded-text file: created into outFile; written through a buffer; a failed or short
// write is remembered (sticky) and nothing more is written after it.
int32_t PREJCL_openText(const char *textPath);   // 1, or 0 when it cannot be created
// 1 when every write and the close succeeded; the text is then put in place, or, when a
// map was opened with it, held for PREJCL_commitFiles.
int32_t PREJCL_closeText();
// The line-map file of a run, opened before the text: both are then held until
// PREJCL_commitFiles.  1, or 0 when it cannot be created.
int32_t PREJCL_openMap(const char *mapPath);
// The line-map file: every record of lineMap, marked with kLibraryMark where its name is in
// lineMapNames (sorted), into the map opened with PREJCL_openMap (or, when none is open, a
// file of its own put in place when whole).  1 when all records were written whole; 0 when
// the file could not be created or a write failed; then no file of it is left behind.
int32_t PREJCL_writeMapFile(const char *mapPath);
// With keep, puts the held text and map in place (1), unless either is not whole or would
// replace an input of the run; otherwise, and without keep, removes both (0).
int32_t PREJCL_commitFiles(int32_t keep);

#endif

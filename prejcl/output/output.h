// Output: the writer of the expanded text with its position count, and the line map.
#ifndef PREJCL_OUTPUT_OUTPUT_H
#define PREJCL_OUTPUT_OUTPUT_H

#include "prejcl/run/records.h"

void PREJCL_write(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Texts written one after the other as they stand, as PREJCL_write("%s%s%s", ...) writes
// them, without a format to read; a null text writes nothing.
void PREJCL_writeText(const char *text, const char *then = nullptr, const char *last = nullptr);
// The `length` bytes at `text` written as PREJCL_writeText writes a text of that length
// (they hold no zero byte); a null text writes nothing.
void PREJCL_writeBytes(const char *text, size_t length);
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
// map was opened before it, held for PREJCL_commitFiles.
int32_t PREJCL_closeText();
// The streamed line map of a run, opened before the text (both are then held until
// PREJCL_commitFiles): the records go to the file through a buffer of about 1 MB while the
// run goes, marked with kLibraryMark as PREJCL_writeMapFile marks them (a mark known only
// later is patched in place; a map written to a device is held whole and written at the
// close).  A null path: no map is made, the records are dropped as the buffer fills.
// Open: 1, or 0 when the file cannot be created.  Close: 1 when the map was written whole;
// closing with keep 0, or a map that lost records or a write, leaves no file of it.  A map
// opened without a text is put in place when it is closed whole.
int32_t PREJCL_openMap(const char *mapPath);
int32_t PREJCL_closeMap(int32_t keep);
// The records a streamed map holds before it writes them (0: the usual 4096), for runs that
// check the streamed map against one written at once.
void PREJCL_setMapBuffer(long records);
// The line-map file written at once: every record of lineMap, marked with kLibraryMark where
// its name is in lineMapNames (sorted), into a file of its own put in place when whole.  1 when
// all records were written whole; 0 when the file could not be created or a write failed;
// then no file of it is left behind.
int32_t PREJCL_writeMapFile(const char *mapPath);
// With keep, puts the held text and map in place (1), unless either is not whole or would
// replace an input of the run; otherwise, and without keep, removes both (0).
int32_t PREJCL_commitFiles(int32_t keep);

#endif

/* readmap: prints a prejcl line-map file, one record a line, in the layout of `prejcl map`.
 *
 * A line map is nothing but 256-byte records without header or trailer; integers are
 * little-endian, texts end with a zero byte (the whole field when they have none).  The
 * record is prejcl_maprecord of <prejcl/prejcl.h>, whose offsets and constants are used here:
 *
 *   offset width field
 *        0   160 name          path of the member, as it was opened
 *      160     4 sourceColumn  signed, 1-based; -1 when no position is given
 *      164     4 sourceLine    signed, 1-based; -1 when no position is given
 *      168     4 textColumn    unsigned, 1-based column in the expanded text
 *      172     4 textLine      unsigned, 1-based line in the expanded text
 *      176     4 libraryMark   11041999 when the member came from a JCLLIB ORDER library
 *      180    64 memberName    opening records only
 *      244     2 sourceKind    opening records only: 63539 job, 63525 INCLUDE, 63526 procedure
 *      246     2 blockKind     opening records only: 63710 for a catalogued procedure
 *      248     8 reserved
 *
 * A record with a nonzero sourceKind opens a member, the last record closes the job member,
 * every other record is a position.
 *
 * Build and run:  cc -std=c99 -Iinclude -o readmap examples/readmap.c && ./readmap PAYROLL.map
 * Exit status: 0 done, 1 the file cannot be read or is no line map, 2 usage.
 */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <prejcl/prejcl.h>

#define RECORD_SIZE sizeof(prejcl_maprecord)
#define AT(field) offsetof(prejcl_maprecord, field)

static uint32_t u32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int32_t i32(const unsigned char *p) {
  uint32_t v = u32(p);
  return v <= INT32_MAX ? (int32_t)v : (int32_t)(v - INT32_MAX - 1) + INT32_MIN;
}

static unsigned u16(const unsigned char *p) { return (unsigned)p[0] | (unsigned)p[1] << 8; }

/* Prints a text field: as it stands when it is not empty and holds only printable ASCII
 * other than blanks and quotes; else in quotes, with \" \\ and \xNN escapes. */
static void word(const char *key, const unsigned char *field, size_t width) {
  size_t n = 0, i;
  int plain;
  while (n < width && field[n] != 0) ++n;
  plain = n > 0;
  for (i = 0; i < n && plain; ++i) {
    unsigned char c = field[i];
    plain = c > ' ' && c < 0x7F && c != '"' && c != '\\' && c != '\'';
  }
  printf("%s=", key);
  if (plain) {
    printf("%.*s", (int)n, (const char *)field);
    return;
  }
  putchar('"');
  for (i = 0; i < n; ++i) {
    unsigned char c = field[i];
    if (c == '"' || c == '\\')
      printf("\\%c", c);
    else if (c < ' ' || c >= 0x7F)
      printf("\\x%02X", c);
    else
      putchar(c);
  }
  putchar('"');
}

static void print(const unsigned char *r, int last) {
  char src[32], text[32];
  unsigned kind = u16(r + AT(sourceKind));
  const char *sort = kind != 0 ? "open" : last ? "close" : "position";
  snprintf(src, sizeof src, "src=%ld,%ld", (long)i32(r + AT(sourceColumn)), (long)i32(r + AT(sourceLine)));
  snprintf(text, sizeof text, "text=%lu,%lu", (unsigned long)u32(r + AT(textColumn)),
           (unsigned long)u32(r + AT(textLine)));
  printf("%-8s %-14s %-16s ", sort, src, text);
  word("name", r + AT(name), PREJCL_MAP_NAME_SIZE);
  putchar(' ');
  word("member", r + AT(memberName), PREJCL_MAP_MEMBER_SIZE);
  printf(" sourceKind=%u blockKind=%u libraryMark=%lu\n", kind, u16(r + AT(blockKind)),
         (unsigned long)u32(r + AT(libraryMark)));
}

int main(int argc, char **argv) {
  unsigned char record[RECORD_SIZE], next[RECORD_SIZE];
  size_t got;
  int have;
  FILE *f;
  if (argc != 2 || argv[1][0] == '-') {
    fprintf(stderr, "usage: readmap MAP\n  prints the records of the line-map file MAP\n");
    return 2;
  }
  f = fopen(argv[1], "rb");
  if (f == NULL) {
    fprintf(stderr, "readmap: %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  /* A file that is no line map prints nothing (a pipe is only told so at its end). */
  if (fseek(f, 0, SEEK_END) == 0) {
    long size = ftell(f);
    if (size >= 0 && (size_t)size % RECORD_SIZE != 0) {
      fprintf(stderr, "readmap: %s: not a line map (its size is not a multiple of 256 bytes)\n", argv[1]);
      fclose(f);
      return 1;
    }
    rewind(f);
  }
  /* A record is printed once the next one is read, so that the last is known as such. */
  got = fread(record, 1, RECORD_SIZE, f);
  have = got == RECORD_SIZE;
  while (have) {
    got = fread(next, 1, RECORD_SIZE, f);
    print(record, got == 0);
    if (got != RECORD_SIZE) break;
    memcpy(record, next, RECORD_SIZE);
  }
  if (ferror(f)) {
    fprintf(stderr, "readmap: %s: %s\n", argv[1], strerror(errno));
    fclose(f);
    return 1;
  }
  fclose(f);
  if (got != 0) {
    fprintf(stderr, "readmap: %s: not a line map (its size is not a multiple of 256 bytes)\n", argv[1]);
    return 1;
  }
  return 0;
}

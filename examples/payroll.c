/* payroll: expands the bundled payroll job through the installed C interface and prints the
 * steps of the expanded text with their programs and the data sets of their DD statements.
 *
 * Build and run against an installed prejcl (PREFIX its prefix):
 *   cc -std=c99 payroll.c $(pkg-config --cflags --libs prejcl) -o payroll
 *   ./payroll examples /tmp          (writes /tmp/PAYROLL.txt and /tmp/PAYROLL.map)
 *
 * The expanded text is flat JCL, so a plain reading of its statements is enough here: a
 * statement is a "//" line with its continuation lines ("//" and blanks) behind it, an
 * operand is ended by a comma outside parentheses and apostrophes.
 * Exit status: 0 done, 1 the run or its text failed, 2 usage.
 */
#include <prejcl/prejcl.h> /* PREJCL_JCL */
#include <prejcl/view.h>   /* DBVIEW_new, DBVIEW_setBaseDir, ... */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define STATEMENT_MAX 8192

/* The value of keyword (as "DSN=") among the operands, into out (size bytes); 0 without. */
static int operand(const char *operands, const char *keyword, char *out, size_t size) {
  size_t klen = strlen(keyword), n;
  const char *p = operands;
  while (*p) {
    const char *start = p;
    int depth = 0, quoted = 0;
    while (*p && (quoted || depth > 0 || *p != ',')) {
      if (*p == '\'') quoted = !quoted;
      else if (!quoted && *p == '(') ++depth;
      else if (!quoted && *p == ')') --depth;
      ++p;
    }
    n = (size_t)(p - start);
    if (n > klen && strncmp(start, keyword, klen) == 0) {
      n -= klen;
      if (n >= size) n = size - 1;
      memcpy(out, start + klen, n);
      out[n] = '\0';
      return 1;
    }
    if (*p == ',') ++p;
  }
  return 0;
}

/* One statement: its name, operation and operands (the operands of its continuation lines
 * appended), printed when it is an EXEC or a DD statement. */
static void statement(const char *text) {
  char name[16] = "", op[16] = "", value[256];
  const char *operands;
  if (sscanf(text, "//%15[^ ] %15s", name, op) != 2) {
    if (sscanf(text, "// %15s", op) != 1) return;
    name[0] = '\0';
  }
  operands = text + 2 + strlen(name);
  while (*operands == ' ') ++operands;
  operands += strlen(op);
  while (*operands == ' ') ++operands;
  if (strcmp(op, "EXEC") == 0) {
    if (operand(operands, "PGM=", value, sizeof value))
      printf("step %-8s program %s\n", name, value);
    else
      printf("step %-8s %s\n", name, operands);
  } else if (strcmp(op, "DD") == 0) {
    if (operand(operands, "DSN=", value, sizeof value) ||
        operand(operands, "DSNAME=", value, sizeof value))
      printf("  dd %-8s data set %s\n", name, value);
    else if (operand(operands, "SYSOUT=", value, sizeof value))
      printf("  dd %-8s sysout %s\n", name, value);
    else if (operands[0] == '*' || strncmp(operands, "DATA", 4) == 0)
      printf("  dd %-8s in-stream data\n", name);
    else
      printf("  dd %-8s %s\n", name, operands);
  }
}

/* Reads the expanded text and prints its steps; 0 when it cannot be read. */
static int describe(const char *path) {
  char line[512], stmt[STATEMENT_MAX] = "";
  size_t len = 0;
  FILE *f = fopen(path, "r");
  if (f == NULL) return 0;
  while (fgets(line, sizeof line, f) != NULL) {
    size_t n = strcspn(line, "\r\n");
    int continues = len > 0 && stmt[len - 1] == ',';
    line[n] = '\0';
    if (strncmp(line, "//", 2) != 0 || strncmp(line, "//*", 3) == 0) continue; /* data, comment */
    if (continues && line[2] == ' ') {
      const char *more = line + 2;
      while (*more == ' ') ++more;
      n = strlen(more);
      if (len + n < sizeof stmt) {
        memcpy(stmt + len, more, n + 1);
        len += n;
      }
      continue;
    }
    if (len > 0) statement(stmt);
    len = n < sizeof stmt ? n : sizeof stmt - 1;
    memcpy(stmt, line, len);
    stmt[len] = '\0';
  }
  if (len > 0) statement(stmt);
  fclose(f);
  return 1;
}

int main(int argc, char **argv) {
  char job[1024], text[1024], map[1024];
  dbview *view;
  int32_t ok;
  if (argc != 3) {
    fprintf(stderr, "usage: payroll EXAMPLES OUTDIR\n");
    return 2;
  }
  snprintf(job, sizeof job, "%s/jobs/PAYROLL.jcl", argv[1]);
  snprintf(text, sizeof text, "%s/PAYROLL.txt", argv[2]);
  snprintf(map, sizeof map, "%s/PAYROLL.map", argv[2]);

  view = DBVIEW_new();
  if (view == NULL) {
    fprintf(stderr, "payroll: no memory for the view\n");
    return 1;
  }
  /* SYMBOLIC.INI and DSNDIR.MAP are read from the base directory; DSNDIR.MAP maps the job's
   * JCLLIB library to proclib/, and inclib/ is searched for INCLUDE members. */
  DBVIEW_setBaseDir(view, argv[1]);
  DBVIEW_addSearchDir(view, "inclib");
  ok = PREJCL_JCL(view, 1, job, text, map);
  DBVIEW_free(view);
  if (ok != 1) {
    fprintf(stderr, "payroll: PREJCL_JCL gave %d for %s\n", (int)ok, job);
    return 1;
  }
  if (!describe(text)) {
    fprintf(stderr, "payroll: cannot read %s\n", text);
    return 1;
  }
  return 0;
}

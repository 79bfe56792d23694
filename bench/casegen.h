// The growth-case generators: small jobs that each stress one path whose cost could grow
// faster than the job (many SET symbols in a given order, a late in-stream procedure called
// often, long operand lists merged against a procedure's, many in-stream procedures beside
// catalogued calls, many DD statements, INCLUDE members, concatenated data sets, libraries,
// profile symbols or statements with in-stream data).  Each case is written at a size; the benchmark compares two sizes or
// two variants of the same size.
#ifndef PREJCL_BENCH_CASEGEN_H
#define PREJCL_BENCH_CASEGEN_H

#include <string>

namespace casegen {

// The cases, by the names the command line takes:
//   sets-ascending N, sets-random N, sets-descending N  N distinct SET symbols in that order
//   proc-early N, proc-late N   a job of about N lines whose in-stream procedure is defined
//                               at its top or behind the other steps, called N/10 times
//   exec-operands N             an EXEC of N operands against a PROC of N defaults
//   dd-operands N               a DD override of N operands against a procedure DD of N
//   instream-procs N            N in-stream procedures, then catalogued calls
//   dd-statements N             a catalogued step of N DD statements, every other overridden
//   includes N                  N INCLUDE statements of N distinct members
//   concatenation N             a concatenation of N data sets overridden by one of N
//   libraries N                 a JCLLIB statement of N libraries, calls of a procedure
//                               found in the last (DIR/libs, DIR/base/DSNDIR.MAP)
//   profile-symbols N           N references to the N keys of DIR/base/SYMBOLIC.INI
//   added-data N                N DD statements with in-stream data added to a step
// The job goes to DIR/JOB.jcl, catalogued procedures under DIR/proclib (a -L library).
// False for an unknown case or a file that cannot be written.
bool writeCase(const std::string &dir, const std::string &name, long n);

// The names of the cases, blank-separated, for the usage text.
const char *caseNames();

}  // namespace casegen

#endif

// Everything inside the library: the shared records and the operations of every subsystem.
#ifndef PREJCL_JCL_H
#define PREJCL_JCL_H

#include "prejcl/run/records.h"
#include "prejcl/run/run.h"
#include "prejcl/input/input.h"
#include "prejcl/output/output.h"
#include "prejcl/statements/statements.h"
#include "prejcl/symbols/symbols.h"
#include "prejcl/procs/procs.h"

#endif

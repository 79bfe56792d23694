// The describe command: the expanded job as data, its steps in order with their programs,
// parameters and DD statements, each placed where it was written from, as text, JSON or a
// Graphviz graph of the data flow.
#ifndef PREJCL_TOOLS_DESCRIBE_H
#define PREJCL_TOOLS_DESCRIBE_H

#include <CLI/CLI.hpp>

#include "expand.h"

struct describeopts {
  expandopts expand;  // the job and the options it is expanded with
  bool json = false;
  bool dot = false;
};

// Adds the command and its options to the command line.
CLI::App *DESCRIBE_addCommand(CLI::App &app, describeopts *o);

// Expands the job and prints its description on standard output; the exit status (0 done,
// 1 failed with a message, or a warning with --werror).
int DESCRIBE_run(const describeopts &o);

#endif

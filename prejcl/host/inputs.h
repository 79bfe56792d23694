// The inputs of a run as the host's own readers note them (internal to the host layer).
#ifndef PREJCL_HOST_INPUTS_H
#define PREJCL_HOST_INPUTS_H

#include <sys/stat.h>

// Notes the file or directory at path, of which st is the status.
void HOST_noteInput(const char *path, const struct stat &st, bool directory);

#endif

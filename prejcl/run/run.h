// Run control: the exported entry, the run state, and the driver loop over the job member.
#ifndef PREJCL_RUN_RUN_H
#define PREJCL_RUN_RUN_H

#include "prejcl/run/records.h"

int32_t PREJCL_newRun();
int32_t PREJCL_freeRun();
void PREJCL_probeSymbolicIni();
void PREJCL_probeDsnDirMap();
void PREJCL_initCharClass(uint32_t sourceIndex);
void PREJCL_expandTop();

#endif

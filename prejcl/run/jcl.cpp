// The run-wide variables of one run, the exported entry PREJCL_JCL, and the setting up and
// releasing of the run state.
#include "prejcl/run/records.h"
#include "prejcl/run/run.h"

dbview *hostView = nullptr;
uint32_t sourceIndex = 0;
char memberPath[4096] = {};
uint16_t optSelectId = 0;
uint16_t optProcWithoutProc = 0;
uint16_t optNullEndsMember = 0;
contnr *lineMapNames = nullptr;
int32_t hasSymbolicIni = 0;
char symbolicIniPath[4096 + 16] = {};
char *substBuffer = nullptr;
jclrun *runState = nullptr;
int32_t hasDsnDirMap = 0;
char dsnDirMapPath[4096 + 16] = {};
contnr *lineMap = nullptr;
linemaprec *lastMapRec = nullptr;
long outFile = 0;
uint32_t outLine = 1;
uint32_t outColumn = 1;
contnr *savedStmtParms = nullptr;
unsigned char charclass[256] = {};
uint32_t dataBlockNo = 0;
char instreamDelim[kDelimMax + 1] = {};

// The launcher's version: one home for the resource script, the log banner and the
// About tab's component box.  Plain macros, so the resource compiler reads them too.
#pragma once

#define NARO_VERSION_MAJOR   2
#define NARO_VERSION_MINOR   0
#define NARO_VERSION_PATCH   0
#define NARO_VERSION_STRING  "2.0.0"
// "2.0.0 (Dec  2 2026)": the version and the compiler's build date.
#define NARO_VERSION_WITH_DATE NARO_VERSION_STRING " (" __DATE__ ")"

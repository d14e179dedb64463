// The strip type Tessivo_GlowRail, for the module to add.
#pragma once

#include "module/pycompat.h"

extern PyTypeObject stripType;

// The module's functions: the part of the type's method table that serves
// both, ending with the table's closing entry.
extern PyMethodDef *const moduleFunctions;

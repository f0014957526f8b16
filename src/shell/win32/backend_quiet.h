// Force-included into ImGui's OpenGL 3 backend (built from ImGui's source). The backend reports
// a loader or shader failure on stderr; a plug-in prints nothing. Such a failure refuses the
// window (attached answers kResultFalse) or shows an empty one instead. stdio.h comes first, so
// its own declaration stays.
#pragma once

#include <stdio.h>
#define fprintf(stream, ...) ((void)(stream), 0)

// Force-included into ImGui's OpenGL 3 backend (built from Debian's installed source): the GL
// entry points come straight from libGL, which exports every core function, instead of the
// backend's own loader (which opens libGL again and registers an atexit hook on each init).
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

// The backend reports a shader that fails to build on stderr. A plug-in prints nothing; such a
// failure shows as an empty window instead. stdio.h comes first, so its own declaration stays.
#include <stdio.h>
#define fprintf(stream, ...) ((void)(stream), 0)

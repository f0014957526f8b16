// Force-included into ImGui's OpenGL 3 backend on macOS: the GL entry points come straight from
// the OpenGL framework, whose gl3.h declares every core function, instead of the backend's own
// loader (which opens the framework again by its path).
#pragma once

#define GL_SILENCE_DEPRECATION 1  // OpenGL is deprecated on macOS since 10.14, yet present
#include <OpenGL/gl3.h>

// The backend reports a shader that fails to build on stderr. A plug-in prints nothing; such a
// failure shows as an empty window instead. stdio.h comes first, so its own declaration stays.
#include <stdio.h>
#define fprintf(stream, ...) ((void)(stream), 0)

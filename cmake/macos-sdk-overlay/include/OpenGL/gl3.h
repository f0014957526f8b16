// Stand-in for the OpenGL framework's gl3.h, which declares the core profile's types, values and
// functions as plain prototypes (the framework exports every core function up to 4.1): Khronos'
// glcorearb.h from Debian's libgl-dev states the same core profile, with its prototypes on. The
// values and signatures are the Khronos registry's, which Apple's header follows.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

// One place that pulls in the GL entry points (loaded by GLEW in the host's context).
#pragma once

#include <GL/glew.h>

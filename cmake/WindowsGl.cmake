# The GL libraries of the Windows build. Debian has no MinGW build of GLEW, so GLEW is compiled
# from its source package (fetched into the build folder by scripts/build-windows.sh, never
# committed) and linked statically; OpenGL itself is the system's opengl32.
set(VEX_GLEW_SOURCE "" CACHE PATH "GLEW's unpacked source package (src/glew.c, include/GL/glew.h)")
if(NOT EXISTS "${VEX_GLEW_SOURCE}/src/glew.c")
  message(FATAL_ERROR "VEX_GLEW_SOURCE must name GLEW's source package: scripts/build-windows.sh fetches it")
endif()

add_library(OpenGL::OpenGL INTERFACE IMPORTED)
set_target_properties(OpenGL::OpenGL PROPERTIES INTERFACE_LINK_LIBRARIES opengl32)

add_library(vex_glew STATIC "${VEX_GLEW_SOURCE}/src/glew.c")
target_include_directories(vex_glew SYSTEM PUBLIC "${VEX_GLEW_SOURCE}/include")
target_compile_definitions(vex_glew PUBLIC GLEW_STATIC PRIVATE GLEW_NO_GLU)
target_link_libraries(vex_glew PUBLIC OpenGL::OpenGL)
add_library(GLEW::GLEW ALIAS vex_glew)

# One DLL or program carrying the C and C++ runtimes and winpthreads inside: a stock Windows
# machine has none of them.
add_link_options(-static)

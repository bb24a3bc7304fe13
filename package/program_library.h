/* The container's program library: the `vyrcc` executable links it and finds it in its own
 * folder, so a copy of the executable runs only with this file beside it. The build names the library the same (app/CMakeLists.txt). Plain C: the executable
 * is a C program. */
#pragma once

#define VYRCC_PROGRAM_FILE "libvyrcc-program.so"

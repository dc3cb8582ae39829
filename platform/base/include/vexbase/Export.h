// VX_EXPORT marks what a library of the platform offers to other objects: the
// classes, functions and data that its public headers declare. Everything
// else is compiled hidden (-fvisibility=hidden), so it neither shows in the
// library's dynamic symbol table nor costs a relocation at load time, and no
// other object can bind to it or interpose on it.
#pragma once

#define VX_EXPORT __attribute__((visibility("default")))

// VX_VISIBLE_TO_TESTS marks one of the platform's internals that its tests
// call. Visible in the objects, it is exported by the test build of the
// library (test-lib/libvexbase.so) alone: the library that ships keeps it
// local, since its version script (platform/vexbase.map) names the API and
// nothing else.
#define VX_VISIBLE_TO_TESTS __attribute__((visibility("default")))

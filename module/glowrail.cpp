// The Python face of glowrail: module glowrail and its strip type
// Tessivo_GlowRail. A strip is a record with a pixel buffer that is already
// laid out as the body of an APA102 frame; its methods read or change that
// record, and begin, show and close hand it to output/. Nothing reaches the
// LEDs until show().
//
// The rooms of module/:
//   strip_object.h    the record
//   strip_type.cpp    the type and its life: construction, begin, show,
//                     close, with, repr, the method table, the type object
//   pixels.cpp        pixel access and the sequence protocol
//   arguments.cpp     argument conversion: integers, indices, colours
//   strip_settings.cpp  the constructor's forms, keywords and colour order
//   output_errors.cpp the transports' failures as exceptions
//   frame_on_wire.cpp show()'s frame sent without the GIL, and the calls
//                     of other threads that wait for it
//   docstrings.h      what help() and inspect.signature() show
//   pycompat.h        where Python 2.7 and 3.x differ
// and, last, here: the module and its init function.

#include "module/docstrings.h"
#include "module/pycompat.h"
#include "module/strip_type.h"

// The release, from the version line of module/build.cfg, which the CMake
// build and setup.py both turn into this macro.
#ifndef GLOWRAIL_VERSION
#error "GLOWRAIL_VERSION must come from module/build.cfg's version line"
#endif

namespace {

// A new reference to the module, or nullptr with the error set.
PyObject *makeModule() {
    PyObject *module = pycompat::createModule("glowrail", moduleDoc, moduleFunctions);
    if (module == nullptr) return nullptr;
    PyObject *type = reinterpret_cast<PyObject *>(&stripType);
    if (PyType_Ready(&stripType) < 0 ||
        PyModule_AddStringConstant(module, "__version__", GLOWRAIL_VERSION) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    Py_INCREF(type);
    // Takes the reference only when it succeeds.
    if (PyModule_AddObject(module, "Tessivo_GlowRail", type) < 0) {
        Py_DECREF(type);
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

}  // namespace

PYCOMPAT_MODULE_INIT(glowrail, makeModule)

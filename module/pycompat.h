// Where CPython 2.7 and 3.x differ for this module, and nowhere else: the
// init function and how the module is made, text and bytes, the slots at the
// end of a type object, text signatures, slices, and sys.stdout's buffer. The
// rest of module/ is written once for both, through these names.
#pragma once

// Lengths handed to and taken from "s#" and its kind are Py_ssize_t, not int:
// a pixel buffer may be larger than 2 GiB. Every source of module/ includes
// the interpreter's headers through this one, so that this holds for all.
#define PY_SSIZE_T_CLEAN

#include <Python.h>

#if PY_MAJOR_VERSION >= 3 && PY_VERSION_HEX < 0x03090000
#error "glowrail needs Python 2.7 or 3.9 and later"
#endif

#define PYCOMPAT_EXPORT extern "C" __attribute__((visibility("default")))

#if PY_MAJOR_VERSION >= 3

// The argument and result format letter for bytes. Python 3 keeps bytes
// apart from text: "y*" takes any bytes-like object but not a str, "y#"
// builds bytes. In 2.7 the letter is "s", and str is bytes.
#define PYCOMPAT_BYTES "y"

// The interpreter calls PyInit_<name> and owns the module it returns. make()
// gives a new reference, or nullptr with the error set.
#define PYCOMPAT_MODULE_INIT(name, make) \
    PYCOMPAT_EXPORT PyObject *PyInit_##name(void) { return make(); }

// The type slots that Python 3 added after tp_version_tag, so that a static
// type's initialiser names every slot: tp_finalize and tp_vectorcall (3.8),
// tp_watched (3.12), tp_versions_used (3.13).
#if PY_VERSION_HEX >= 0x030D0000
#define PYCOMPAT_TYPE_SLOTS_SINCE_3 nullptr, nullptr, 0, 0,
#elif PY_VERSION_HEX >= 0x030C0000
#define PYCOMPAT_TYPE_SLOTS_SINCE_3 nullptr, nullptr, 0,
#else
#define PYCOMPAT_TYPE_SLOTS_SINCE_3 nullptr, nullptr,
#endif

// A docstring that opens with a text signature for inspect.signature():
// Python 3 takes a first line "name(parameters)", followed by "--" and a
// blank line, off the docstring and keeps it as __text_signature__. Python
// 2.7 would show it as text, so there it is left out.
#define PYCOMPAT_DOC(signature, text) PyDoc_STR(signature "\n--\n\n" text)

#else

#define PYCOMPAT_BYTES "s"

// Python 2.7 keeps the module in sys.modules and reads only the error.
#define PYCOMPAT_MODULE_INIT(name, make) \
    PYCOMPAT_EXPORT void init##name(void) { Py_XDECREF(make()); }

#define PYCOMPAT_TYPE_SLOTS_SINCE_3

#define PYCOMPAT_DOC(signature, text) PyDoc_STR(text)

#endif

namespace pycompat {

// A new reference to a module whose functions are called with no strip:
// self is nullptr in 2.7 and the module itself in 3.x. Or nullptr with the
// error set. Made once per process.
inline PyObject *createModule(const char *name, const char *doc, PyMethodDef *functions) {
#if PY_MAJOR_VERSION >= 3
    // No per-module state: the module's one object is a static type.
    static PyModuleDef definition = {
        PyModuleDef_HEAD_INIT, name, doc, -1, functions, nullptr, nullptr, nullptr, nullptr,
    };
    return PyModule_Create(&definition);
#else
    PyObject *module = Py_InitModule4(name, functions, doc, nullptr, PYTHON_API_VERSION);
    Py_XINCREF(module);
    return module;
#endif
}

// Whether value is text: str or unicode in 2.7, str in 3.x, where bytes are
// not text.
inline bool isText(PyObject *value) {
#if PY_MAJOR_VERSION >= 3
    return PyUnicode_Check(value);
#else
    return PyString_Check(value) || PyUnicode_Check(value);
#endif
}

// The characters of text (isText) as ASCII, owned by text, and their count;
// nullptr with UnicodeEncodeError set for a character outside ASCII (2.7's
// default encoding for unicode; its str is taken byte for byte). A caller
// counting positions in the result counts characters.
inline const char *asciiText(PyObject *text, Py_ssize_t *length) {
#if PY_MAJOR_VERSION >= 3
    const char *characters = PyUnicode_AsUTF8AndSize(text, length);
    if (characters == nullptr || PyUnicode_IS_ASCII(text)) return characters;
    Py_XDECREF(PyUnicode_AsASCIIString(text));  // raises the encoding error
    return nullptr;
#else
    char *characters;
    if (PyString_AsStringAndSize(text, &characters, length) < 0) return nullptr;
    return characters;
#endif
}

// The items a slice picks of a sequence of length items: the first, the step
// from one to the next and their count, the slice's bounds clipped as a list
// clips them. False with the error set for a bad slice (a step of 0, a bound
// that is no integer). 2.7 takes the slice as a PySliceObject.
inline bool sliceIndices(PyObject *slice, Py_ssize_t length, Py_ssize_t *start, Py_ssize_t *step,
                         Py_ssize_t *count) {
    Py_ssize_t stop;
#if PY_MAJOR_VERSION >= 3
    if (PySlice_Unpack(slice, start, &stop, step) < 0) return false;
    *count = PySlice_AdjustIndices(length, start, &stop, *step);
    return true;
#else
    return PySlice_GetIndicesEx(reinterpret_cast<PySliceObject *>(slice), length, start, &stop,
                                step, count) == 0;
#endif
}

// Sends on what the program printed through sys.stdout, so that a message the
// module prints through the C library's stdout comes after it. In 2.7
// sys.stdout writes into that same stdout; in 3.x it keeps a buffer of its
// own. A stdout that cannot flush is the program's affair: the error is
// dropped, and the message goes out all the same.
inline void flushSysStdout() {
#if PY_MAJOR_VERSION >= 3
    PyObject *out = PySys_GetObject("stdout");
    if (out == nullptr || out == Py_None) return;
    // The method's name, interned once: a call by a C-string name makes a new
    // string each time, and 3.13 keeps some of those for good.
    static PyObject *flushName = nullptr;
    if (flushName == nullptr) flushName = PyUnicode_InternFromString("flush");
    PyObject *result = flushName ? PyObject_CallMethodObjArgs(out, flushName, nullptr) : nullptr;
    if (result == nullptr) PyErr_Clear();
    Py_XDECREF(result);
#endif
}

}  // namespace pycompat

// Where CPython 2.7 and 3.x differ for this module, and nowhere else: the
// init function and how the module is made, text and bytes, the slots at the
// end of a type object, text signatures, how a method gets its arguments, how
// an int is read quickly, slices, and sys.stdout's buffer. The rest of
// module/ is written once for both, through these names.
#pragma once

// Lengths handed to and taken from "s#" and its kind are Py_ssize_t, not int:
// a pixel buffer may be larger than 2 GiB. Every source of module/ includes
// the interpreter's headers through this one, so that this holds for all.
#define PY_SSIZE_T_CLEAN

#include <Python.h>

#if PY_MAJOR_VERSION >= 3 && PY_VERSION_HEX < 0x03090000
#error "glowrail needs Python 2.7 or 3.9 and later"
#endif
// An int's digits, which readSmallInt reads; Python.h includes them itself
// from 3.11 on.
#if PY_MAJOR_VERSION >= 3 && PY_VERSION_HEX < 0x030B0000
#include <longintrepr.h>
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

// A method's positional arguments as the interpreter hands them over: in
// 3.x an array with no tuple made for the call (METH_FASTCALL), in 2.7 the
// items of the tuple it always makes (METH_VARARGS).
struct Arguments {
    PyObject *const *items;
    Py_ssize_t count;
#if PY_MAJOR_VERSION < 3
    PyObject *tuple;
#endif

    PyObject *operator[](Py_ssize_t i) const { return items[i]; }
};

#if PY_MAJOR_VERSION >= 3
#define PYCOMPAT_METH_ARGUMENTS METH_FASTCALL

template <PyObject *(*method)(PyObject *, Arguments)>
PyObject *argumentsEntry(PyObject *self, PyObject *const *items, Py_ssize_t count) {
    return method(self, Arguments{items, count});
}

// A new reference to the arguments as a tuple, for the interpreter's own
// parsers where a method leaves the reading, and the words of its errors, to
// them; or nullptr with the error set.
inline PyObject *argumentTuple(const Arguments &args) {
    PyObject *tuple = PyTuple_New(args.count);
    if (tuple == nullptr) return nullptr;
    for (Py_ssize_t i = 0; i < args.count; ++i) {
        Py_INCREF(args.items[i]);
        PyTuple_SET_ITEM(tuple, i, args.items[i]);
    }
    return tuple;
}
#else
#define PYCOMPAT_METH_ARGUMENTS METH_VARARGS

template <PyObject *(*method)(PyObject *, Arguments)>
PyObject *argumentsEntry(PyObject *self, PyObject *tuple) {
    return method(self, Arguments{&PyTuple_GET_ITEM(tuple, 0), PyTuple_GET_SIZE(tuple), tuple});
}

inline PyObject *argumentTuple(const Arguments &args) {
    Py_INCREF(args.tuple);
    return args.tuple;
}
#endif

// The method table's function for a method that takes Arguments, with the
// flag PYCOMPAT_METH_ARGUMENTS.
#define PYCOMPAT_ARGUMENTS_METHOD(method) \
    reinterpret_cast<PyCFunction>(        \
        reinterpret_cast<void (*)(void)>(&pycompat::argumentsEntry<method>))

// Whether the self of a method that doubles as a module function is of
// `type`: a module function's self is nullptr in 2.7, the module in 3.x.
inline bool selfIsOfType(PyObject *self, PyTypeObject *type) {
#if PY_MAJOR_VERSION >= 3
    return Py_TYPE(self) == type;
#else
    return self != nullptr && Py_TYPE(self) == type;
#endif
}

// An int's value read inline, with no call, where that is quick: an exact
// int (no subclass, no bool) of one digit of the interpreter's (magnitude
// below 2**30) in 3.x, any exact int in 2.7. False for every other object,
// which the caller then reads the general way.
inline bool readSmallInt(PyObject *object, long *value) {
#if PY_MAJOR_VERSION < 3
    if (!PyInt_CheckExact(object)) return false;
    *value = PyInt_AS_LONG(object);
    return true;
#elif PY_VERSION_HEX >= 0x030C0000
    if (!PyLong_CheckExact(object)) return false;
    PyLongObject *number = reinterpret_cast<PyLongObject *>(object);
    if (!PyUnstable_Long_IsCompact(number)) return false;
    *value = long(PyUnstable_Long_CompactValue(number));
    return true;
#else
    if (!PyLong_CheckExact(object)) return false;
    // The size is the count of digits, -1, 0 or 1 here, with the int's sign.
    // 0's one digit (there is always one) may hold anything: times 0 it is 0.
    const Py_ssize_t size = Py_SIZE(object);
    if (static_cast<size_t>(size + 1) > 2) return false;
    *value = long(reinterpret_cast<PyLongObject *>(object)->ob_digit[0]) * size;
    return true;
#endif
}

// The same for an int from 0 up; a negative one is not read.
inline bool readSmallUnsigned(PyObject *object, unsigned long *value) {
#if PY_MAJOR_VERSION >= 3 && PY_VERSION_HEX < 0x030C0000
    if (!PyLong_CheckExact(object)) return false;
    const Py_ssize_t size = Py_SIZE(object);
    if (static_cast<size_t>(size) > 1) return false;
    *value = static_cast<unsigned long>(reinterpret_cast<PyLongObject *>(object)->ob_digit[0]) *
             static_cast<unsigned long>(size);
    return true;
#else
    long signedValue;
    if (!readSmallInt(object, &signedValue) || signedValue < 0) return false;
    *value = static_cast<unsigned long>(signedValue);
    return true;
#endif
}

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

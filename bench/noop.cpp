// The floor of a per-pixel call: a method that takes its arguments as the
// strip's pixel methods do under Python 3 (METH_FASTCALL, no tuple) and does
// nothing with them. The bench calls it in the same loop as setPixelColor:
//
//   set = glowbench_noop.noop
//   for i in range(144): set(i, 10, 20, 30)
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyObject *noop(PyObject *, PyObject *const *, Py_ssize_t) { Py_RETURN_NONE; }

PyMethodDef functions[] = {
    {"noop", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(noop)), METH_FASTCALL,
     PyDoc_STR("noop(*args) -> None")},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "glowbench_noop", nullptr, -1, functions, nullptr, nullptr, nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject *PyInit_glowbench_noop(void) {
    return PyModule_Create(&definition);
}

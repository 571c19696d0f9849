#pragma once
// The interpreter's object and thread-state types, declared as the interpreter
// declares them, so that the host's headers do not put <Python.h> (which must
// come before every standard header) in front of every includer.
struct _object;
using PyObject = _object;
struct _ts;
using PyThreadState = _ts;

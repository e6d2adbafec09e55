#pragma once
// The Python C API, opened at run time from the library python-config names (the gateway is
// never linked with libpython), and the helpers the dispatcher calls it through.
//
//   auto api = StartPython(found.library_path);   // binds, starts, releases the lock
//   PythonLock held(**api);                       // per call into Python
//   auto dict = LoadModuleDict(**api, "dispatcher");
//
// The interpreter's own lock is released once it has started; every caller takes it (PythonLock)
// around its calls.
#include <string>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::dlpython {

using PyObj = void*;  // the C API's PyObject*, opaque here

struct PythonApi {
  PyObj (*PyObject_GetAttr)(PyObj, PyObj);
  PyObj (*PyBytes_FromStringAndSize)(const char*, long);
  char* (*PyBytes_AsString)(PyObj);
  PyObj (*PyUnicode_FromString)(const char*);
  long (*PyLong_AsLong)(PyObj);
  PyObj (*PyTuple_New)(long);
  PyObj (*PyTuple_GetItem)(PyObj, long);
  int (*PyTuple_SetItem)(PyObj, long, PyObj);
  PyObj (*PyDict_GetItemString)(PyObj, const char*);
  PyObj (*PyModule_GetDict)(PyObj);
  int (*PyGILState_Ensure)();
  void (*PyGILState_Release)(int);
  int (*PyRun_SimpleStringFlags)(const char*, void*);
  void (*PyErr_Print)();
  void (*Py_Initialize)();
  int (*Py_IsInitialized)();
  void* (*PyEval_SaveThread)();
  void (*PyEval_InitThreads)();
  PyObj (*PyImport_Import)(PyObj);
  PyObj (*PyObject_CallObject)(PyObj, PyObj);
  void (*Py_IncRef)(PyObj);
  void (*Py_DecRef)(PyObj);
  // Gone from Python 3.9 on: optional.
  int (*PyTuple_ClearFreeList)();
  // Measures a bytes object, so that no more than it holds is ever read.
  int (*PyBytes_AsStringAndSize)(PyObj, char**, long*);
};

// The names of the entry points bound, in binding order (PyTuple_ClearFreeList optional).
const std::vector<std::string>& EntryPointNames();

// Opens the library (symbols global, for extension modules), binds the entry points ("dl
// error" when one is missing), starts the interpreter and releases its lock. Once per process:
// later calls give the first result.
Result<const PythonApi*> StartPython(const std::string& library_path);

// Sets PYTHONPATH to the entries joined with ":".
void SetPythonPath(const std::vector<std::string>& paths);

// Holds the interpreter's lock for the calling thread.
class PythonLock {
 public:
  explicit PythonLock(const PythonApi& api) : api_(api), state_(api.PyGILState_Ensure()) {}
  ~PythonLock() { api_.PyGILState_Release(state_); }
  PythonLock(const PythonLock&) = delete;
  PythonLock& operator=(const PythonLock&) = delete;

 private:
  const PythonApi& api_;
  int state_;
};

// The helpers, each failing with its own text.
Result<PyObj> LoadModuleDict(const PythonApi& api, const std::string& module);
Result<PyObj> GetItem(const PythonApi& api, PyObj dict, const std::string& key);
Result<PyObj> PyTupleNew(const PythonApi& api, long size);
Status PyTupleSetItem(const PythonApi& api, PyObj tuple, long position, const std::string& text);
Status PyTupleSetItem(const PythonApi& api, PyObj tuple, long position, PyObj item);
Result<PyObj> PyTupleGetItem(const PythonApi& api, PyObj tuple, long position);
Result<PyObj> PyObjectCallObject(const PythonApi& api, PyObj callable, PyObj args);
Result<PyObj> PyObjectGetAttr(const PythonApi& api, PyObj object, const std::string& name);
Result<PyObj> PyBytesFromString(const PythonApi& api, const std::string& data);
// At most `length` bytes of the object, never more than it holds; a negative length is refused.
Result<std::string> PyBytesAsString(const PythonApi& api, PyObj bytes, long length);

}  // namespace orv::gatewaylib::dlpython

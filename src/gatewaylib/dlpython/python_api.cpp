/*
 * Binds the Python C API by name from a shared library, starts the interpreter once and wraps its
 * calls so that a null or nonzero return becomes a failed result. StartPython runs Bind,
 * initialises Python and gives up the interpreter lock; the table it returns is then passed to
 * every helper. The helpers do not take the lock themselves, so the caller must hold a PythonLock
 * around them and while using the objects they return. Some of those objects are borrowed and
 * others owned by the caller, as noted at each helper.
 */
#include "gatewaylib/dlpython/python_api.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/dynload/library.hpp"

namespace orv::gatewaylib::dlpython {
namespace {

Result<const PythonApi*> Bind(const std::string& library_path) {
  auto library =
      platform::dynload::Library::Open(library_path.c_str(), platform::dynload::Library::Scope::kGlobal);
  if (!library) return Fail("dl error", ErrorKind::kUnavailable);
  // Static because the pointer handed out must outlive this call; StartPython runs Bind once, so
  // one table is enough.
  static PythonApi api{};
  library->Find("PyObject_GetAttr", api.PyObject_GetAttr);
  library->Find("PyBytes_FromStringAndSize", api.PyBytes_FromStringAndSize);
  library->Find("PyBytes_AsString", api.PyBytes_AsString);
  library->Find("PyUnicode_FromString", api.PyUnicode_FromString);
  library->Find("PyLong_AsLong", api.PyLong_AsLong);
  library->Find("PyTuple_New", api.PyTuple_New);
  library->Find("PyTuple_GetItem", api.PyTuple_GetItem);
  library->Find("PyTuple_SetItem", api.PyTuple_SetItem);
  library->Find("PyDict_GetItemString", api.PyDict_GetItemString);
  library->Find("PyModule_GetDict", api.PyModule_GetDict);
  library->Find("PyGILState_Ensure", api.PyGILState_Ensure);
  library->Find("PyGILState_Release", api.PyGILState_Release);
  library->Find("PyRun_SimpleStringFlags", api.PyRun_SimpleStringFlags);
  library->Find("PyErr_Print", api.PyErr_Print);
  library->Find("Py_Initialize", api.Py_Initialize);
  library->Find("Py_IsInitialized", api.Py_IsInitialized);
  library->Find("PyEval_SaveThread", api.PyEval_SaveThread);
  library->Find("PyEval_InitThreads", api.PyEval_InitThreads);
  library->Find("PyImport_Import", api.PyImport_Import);
  library->Find("PyObject_CallObject", api.PyObject_CallObject);
  library->Find("Py_IncRef", api.Py_IncRef);
  library->Find("Py_DecRef", api.Py_DecRef);
  library->Find("PyBytes_AsStringAndSize", api.PyBytes_AsStringAndSize);
  // The look-ups above are not checked one by one; a name that was not found is reported here for
  // all of them together.
  if (!library->Complete()) return Fail("dl error", ErrorKind::kUnavailable);
  // Looked up after the completeness check, so that its absence cannot fail the binding.
  library->Find("PyTuple_ClearFreeList", api.PyTuple_ClearFreeList);  // optional
  return &api;
}

// A Python text object of `text`; null when it cannot be made.
PyObj Text(const PythonApi& api, const std::string& text) {
  // The text must be UTF-8, and it ends at the first zero byte because only a C string is passed.
  return api.PyUnicode_FromString(text.c_str());
}

}  // namespace

// Nothing ties this list to the look-ups in Bind: a new entry point has to be added in both
// places.
const std::vector<std::string>& EntryPointNames() {
  static const std::vector<std::string> names = {
      "PyObject_GetAttr", "PyBytes_FromStringAndSize", "PyBytes_AsString", "PyUnicode_FromString",
      "PyLong_AsLong", "PyTuple_New", "PyTuple_GetItem", "PyTuple_SetItem", "PyDict_GetItemString",
      "PyModule_GetDict", "PyGILState_Ensure", "PyGILState_Release", "PyRun_SimpleStringFlags",
      "PyErr_Print", "Py_Initialize", "Py_IsInitialized", "PyEval_SaveThread",
      "PyEval_InitThreads", "PyImport_Import", "PyObject_CallObject", "Py_IncRef", "Py_DecRef",
      "PyTuple_ClearFreeList", "PyBytes_AsStringAndSize"};
  return names;
}

Result<const PythonApi*> StartPython(const std::string& library_path) {
  static std::once_flag once;
  static Result<const PythonApi*> started = Fail("not started", ErrorKind::kInternal);
  // Concurrent first callers wait here until the interpreter is up. The path given by later calls
  // is ignored, and a failure is kept too, so a failed start is not tried again.
  std::call_once(once, [&] {
    started = Bind(library_path);
    if (!started) return;
    (*started)->Py_Initialize();
    // The interpreter starts holding its lock on this thread: released, every call takes it.
    (*started)->PyEval_SaveThread();
  });
  return started;
}

// Replaces any PYTHONPATH already set. Python reads the variable while it initialises, so this has
// to run before StartPython to have an effect. For example, /a and /b give "/a:/b".
void SetPythonPath(const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& path : paths) joined += (joined.empty() ? "" : ":") + path;
  ::setenv("PYTHONPATH", joined.c_str(), 1);
}

Result<PyObj> LoadModuleDict(const PythonApi& api, const std::string& module) {
  PyObj name = Text(api, module);
  if (name == nullptr) return Fail("PyUnicode_FromString failed", ErrorKind::kInternal);
  PyObj imported = api.PyImport_Import(name);
  // The name is needed only for the import, so it is released before the result is looked at, on
  // success and failure alike.
  api.Py_DecRef(name);
  if (imported == nullptr) return Fail("PyImport_Import failed", ErrorKind::kNotFound);
  // The dict is borrowed from the module. The reference the import returned is not released here,
  // which keeps the module, and with it the dict, alive for the caller.
  PyObj dict = api.PyModule_GetDict(imported);
  if (dict == nullptr) return Fail("PyModule_GetDict failed", ErrorKind::kInternal);
  return dict;
}

Result<PyObj> GetItem(const PythonApi& api, PyObj dict, const std::string& key) {
  // A borrowed reference: the caller must not release it, and needs Py_IncRef to keep the item
  // beyond its place in the dict.
  PyObj item = api.PyDict_GetItemString(dict, key.c_str());
  if (item == nullptr) return Fail("GetItem failed", ErrorKind::kNotFound);
  return item;
}

// The caller owns the new tuple. Its slots are null until filled with PyTupleSetItem, so fill them
// all before Python code sees it.
Result<PyObj> PyTupleNew(const PythonApi& api, long size) {
  PyObj tuple = api.PyTuple_New(size);
  if (tuple == nullptr) return Fail("PyTupleNew failed", ErrorKind::kInternal);
  return tuple;
}

Status PyTupleSetItem(const PythonApi& api, PyObj tuple, long position, const std::string& text) {
  PyObj item = Text(api, text);
  if (item == nullptr) return Fail("PyUnicode_FromString failed", ErrorKind::kInternal);
  // The new text object is not released here, since the overload below hands its reference to the
  // tuple.
  return PyTupleSetItem(api, tuple, position, item);
}

// For a tuple still being built: Python refuses a position out of range, or a tuple that something
// else already holds a reference to.
Status PyTupleSetItem(const PythonApi& api, PyObj tuple, long position, PyObj item) {
  // The tuple takes the item's reference, also when it fails.
  if (api.PyTuple_SetItem(tuple, position, item) != 0) {
    return Fail("PyTuple_SetItem failed", ErrorKind::kInternal);
  }
  return Ok();
}

Result<PyObj> PyTupleGetItem(const PythonApi& api, PyObj tuple, long position) {
  // Borrowed from the tuple: valid while the tuple holds it, and not for the caller to release.
  PyObj item = api.PyTuple_GetItem(tuple, position);
  if (item == nullptr) return Fail("PyTupleGetItem failed", ErrorKind::kInternal);
  return item;
}

Result<PyObj> PyObjectCallObject(const PythonApi& api, PyObj callable, PyObj args) {
  // The arguments must be a tuple, or null for none. A null result means that the call raised; the
  // exception stays pending in Python until the caller prints or clears it. A result is a new
  // reference that the caller releases.
  PyObj result = api.PyObject_CallObject(callable, args);
  if (result == nullptr) return Fail("PyObjectCallObject failed", ErrorKind::kInternal);
  return result;
}

Result<PyObj> PyObjectGetAttr(const PythonApi& api, PyObj object, const std::string& name) {
  PyObj text = Text(api, name);
  if (text == nullptr) return Fail("PyUnicode_FromString failed", ErrorKind::kInternal);
  PyObj attribute = api.PyObject_GetAttr(object, text);
  api.Py_DecRef(text);
  // Unlike a dict or tuple item, a found attribute is a new reference, which the caller releases.
  if (attribute == nullptr) return Fail("PyObjectGetAttr failed", ErrorKind::kNotFound);
  return attribute;
}

Result<PyObj> PyBytesFromString(const PythonApi& api, const std::string& data) {
  // The size is passed along, so zero bytes inside the data survive, which they would not in a
  // text object made by Text.
  PyObj bytes = api.PyBytes_FromStringAndSize(data.data(), static_cast<long>(data.size()));
  if (bytes == nullptr) return Fail("PyBytesFromString failed", ErrorKind::kInternal);
  return bytes;
}

Result<std::string> PyBytesAsString(const PythonApi& api, PyObj bytes, long length) {
  char* buffer = nullptr;
  long size = 0;
  // The sign is tested first, so a negative length never reaches the unsigned conversion below,
  // where it would turn into a huge size.
  if (length < 0 || api.PyBytes_AsStringAndSize(bytes, &buffer, &size) != 0 || buffer == nullptr) {
    return Fail("PyBytes_AsString as string failed", ErrorKind::kInvalidArgument);
  }
  // With a length of 10 and an object of 4 bytes, 4 are copied; zero bytes among them are kept.
  return std::string(buffer, static_cast<std::size_t>(std::min(length, size)));
}

}  // namespace orv::gatewaylib::dlpython

// nq_qor_v3.doc(obj): the English documentation of a name of the module, read
// from the type stubs the wheel installs beside it (nq_qor_v3-stubs), which
// are the one place the English text is written. help() keeps showing the
// runtime docstrings, which for QOR and its records are the module's
// original texts.
//
// The lookup is a few lines of Python (the standard library's ast reads the
// stub), run the first time doc() is called; nothing is read at import.
#include <pybind11/eval.h>

#include "bindings.h"
#include "docstrings.h"

namespace nq_qor_v3 {

namespace {

constexpr const char* kLookup = R"PY(
import ast, os

_tree = None

def _stub_tree(module_file):
    global _tree
    if _tree is None:
        here = os.path.dirname(os.path.abspath(module_file))
        for path in (os.path.join(here, "nq_qor_v3-stubs", "__init__.pyi"), os.path.join(here, "nq_qor_v3.pyi")):
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    _tree = ast.parse(f.read())
                break
        else:
            _tree = ast.Module(body=[], type_ignores=[])
    return _tree

def _dotted(obj, module):
    if isinstance(obj, str):
        return obj
    if obj is module:
        return ""
    # Methods compare by the function behind them (a method of an object, and
    # pybind11's instancemethod in the class, wrap the same one).
    fn = lambda x: getattr(x, "__func__", x)
    obj = fn(obj)
    if type(obj).__name__ in ("ret_e", "net_recv_mode_e", "ctrl_mode_e") and not isinstance(obj, type):
        return type(obj).__name__ + "." + obj.name
    # Functions, classes, methods and properties: found where the module
    # keeps them (the bound functions' own names do not say their class).
    for name, value in vars(module).items():
        if value is obj:
            return name
    for cls_name, cls in vars(module).items():
        if isinstance(cls, type):
            for name in vars(cls):
                if fn(vars(cls)[name]) is obj:
                    return cls_name + "." + name
    return None

def _find(body, parts):
    # The docstring of parts[0] in body: a class, a function (its last
    # overload with a docstring) or an attribute followed by a string.
    found = None
    for i, node in enumerate(body):
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)) and node.name == parts[0]:
            if len(parts) > 1:
                return _find(node.body, parts[1:]) if isinstance(node, ast.ClassDef) else None
            found = ast.get_docstring(node) or found
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) and node.target.id == parts[0] \
                and len(parts) == 1 and i + 1 < len(body) and isinstance(body[i + 1], ast.Expr) \
                and isinstance(body[i + 1].value, ast.Constant) and isinstance(body[i + 1].value.value, str):
            import inspect
            return inspect.cleandoc(body[i + 1].value.value)
    return found

def doc(obj, module):
    name = _dotted(obj, module)
    if name is None:
        return None
    tree = _stub_tree(module.__file__)
    if name == "":
        return ast.get_docstring(tree)
    return _find(tree.body, name.split("."))
)PY";

py::object* g_lookup = nullptr;  // the function above, kept as long as the module

}  // namespace

void register_doc(py::module_& m) {
  py::module_::import("ast");  // fails here, at import, if the standard library is incomplete
  m.def(
      "doc",
      [](py::object obj) -> py::object {
        py::module_ self = py::module_::import("nq_qor_v3");
        if (g_lookup == nullptr) {
          py::dict scope;
          scope["__builtins__"] = py::module_::import("builtins");
          py::exec(kLookup, scope);
          g_lookup = new py::object(scope["doc"]);
        }
        return (*g_lookup)(obj, self);
      },
      py::arg("obj"), qor_doc::doc);
}

}  // namespace nq_qor_v3

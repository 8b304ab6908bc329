"""The type stubs (python/nq_qor_v3.pyi, written by hand: they carry the
English documentation) against the built module, and the reference page made
from them.

- The stubs declare exactly the module's API: every class, function, method
  and property that pybind11-stubgen finds in the built module, with the same
  argument names and defaults, and nothing the module lacks. (The types may be
  narrower than stubgen's: float64 arrays, overloads for GetSubsFrames.)
- Every class, function, method, field and enumeration member is documented,
  and every argument is named in its method's Args section.
- docs/python.md is what scripts/python_reference.py makes of the stubs.
- nq_qor_v3.doc() hands out the stubs' text at run time.
"""

import ast
import importlib.util
import inspect
import pathlib
import subprocess
import sys
import tempfile

import pytest

import nq_qor_v3 as q

REPO = pathlib.Path(__file__).resolve().parents[2]
STUB = REPO / "python" / "nq_qor_v3.pyi"
# Fields the module sets on instances only (stubgen cannot see them).
INSTANCE_FIELDS = {"QORError": {"result", "results"}}
# The enumeration member used as Init's default is printed by pybind11 as its
# repr; stubgen needs to be told where that enumeration lives.
COMMAND = ["-m", "pybind11_stubgen", "nq_qor_v3", "--enum-class-locations", "net_recv_mode_e:nq_qor_v3",
           "--exit-code"]
# Dunders that are API (the rest are the standard ones of enumerations).
API_DUNDERS = {"__init__", "__len__", "__enter__", "__exit__"}


def stubgen_tree():
    pytest.importorskip("pybind11_stubgen")
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, *COMMAND, "-o", out], check=True, capture_output=True)
        return ast.parse((pathlib.Path(out) / "nq_qor_v3.pyi").read_text(encoding="utf-8"))


def default(node):
    if node is None:
        return "<required>"
    try:
        return repr(ast.literal_eval(node)) if not isinstance(ast.literal_eval(node), float) else \
            repr(float(ast.literal_eval(node)))
    except ValueError:
        return ast.unparse(node)


def params(fn):
    """(name, default) of every argument but self, numbers as floats where they
    are floats in either (5 and 5.0 are the same default)."""
    a = fn.args
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
    out = [(p.arg, default(d)) for p, d in zip(positional, defaults) if p.arg not in ("self", "cls")]
    out += [(p.arg, default(d)) for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    return tuple((n, d.rstrip("0").rstrip(".") if d.replace(".", "").isdigit() else d) for n, d in out)


def is_api(name):
    return not name.startswith("_") or name in API_DUNDERS


def members(body):
    """name -> ("method", {signatures}) | ("field", writable) | ("member", None)."""
    out = {}
    setters = {n.name for n in body if isinstance(n, ast.FunctionDef)
               and any(isinstance(d, ast.Attribute) and d.attr == "setter" for d in n.decorator_list)}
    for n in body:
        if isinstance(n, ast.FunctionDef) and is_api(n.name):
            decorators = {ast.unparse(d) for d in n.decorator_list}
            if "property" in decorators:
                out[n.name] = ("field", n.name in setters)
            elif not any(d.endswith(".setter") for d in decorators):
                out.setdefault(n.name, ("method", set()))[1].add(params(n))
        elif isinstance(n, ast.AnnAssign) and isinstance(n.target, ast.Name) and is_api(n.target.id):
            classvar = ast.unparse(n.annotation).split(".")[-1].startswith("ClassVar")
            out[n.target.id] = ("member", None) if classvar else ("field", True)
    return out


def api(tree):
    out = {}
    for n in tree.body:
        if isinstance(n, ast.ClassDef):
            out[n.name] = ("class", members(n.body))
    out.update({k: v for k, v in members(tree.body).items() if k not in out and v[0] == "method"})
    return out


def test_the_stubs_declare_exactly_the_modules_api():
    built, ours = api(stubgen_tree()), api(ast.parse(STUB.read_text(encoding="utf-8")))
    assert sorted(ours) == sorted(built)
    for name, (kind, body) in built.items():
        if kind == "method":
            names = {tuple(p for p, _ in sig) for sig in ours[name][1]}
            assert body <= ours[name][1] or {tuple(p for p, _ in s) for s in body} <= names, name
            continue
        mine = {k: v for k, v in ours[name][1].items() if k not in INSTANCE_FIELDS.get(name, ())}
        assert sorted(mine) == sorted(body), name
        for member, (mkind, detail) in body.items():
            assert mine[member][0] == mkind, f"{name}.{member}"
            if mkind == "field":
                assert mine[member][1] == detail, f"{name}.{member}: writable {detail} in the module"
            elif mkind == "method":
                # Every form the module has, with its names and defaults; ours
                # may add overloads that narrow the types of the same names.
                assert detail <= mine[member][1], f"{name}.{member}: {detail} vs {mine[member][1]}"
                assert {tuple(p for p, _ in s) for s in mine[member][1]} <= {tuple(p for p, _ in s) for s in detail}


def undocumented(tree):
    """Every API name without English text, and every argument its method's
    Args section does not name."""
    missing = []

    def check_function(fn, where, owner_text=None):
        text = ast.get_docstring(fn)
        if fn.name.startswith("__") and fn.name not in API_DUNDERS:
            return
        if text is None and fn.name == "__init__":
            text = owner_text  # a constructor documented by its class
        if text is not None and where in text:
            return  # the asyncio form of a method, documented where it names it
        if text is None:
            if not any(isinstance(d, ast.Name) and d.id == "overload" for d in fn.decorator_list):
                missing.append(where)
            return
        names = [p for p, _ in params(fn) if not p.startswith("_")]
        if names and fn.name not in ("__exit__",):
            args = text.split("Args:", 1)
            if len(args) < 2:
                if len(names) > 0 and fn.name != "__init__" or len(names) > 1:
                    missing.append(f"{where}: no Args section")
            else:
                missing.extend(f"{where}: argument {p}" for p in names if f"{p}:" not in args[1])

    def check_body(body, prefix, owner_text=None):
        for i, n in enumerate(body):
            if isinstance(n, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)) and not is_api(n.name):
                continue
            if isinstance(n, ast.ClassDef):
                if not ast.get_docstring(n):
                    missing.append(prefix + n.name)
                check_body(n.body, prefix + n.name + ".", ast.get_docstring(n))
            elif isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef)):
                if any(isinstance(d, ast.Attribute) and d.attr == "setter" for d in n.decorator_list):
                    continue
                if any(isinstance(d, ast.Name) and d.id == "property" for d in n.decorator_list):
                    if not ast.get_docstring(n):
                        missing.append(prefix + n.name)
                    continue
                check_function(n, prefix + n.name, owner_text)
            elif isinstance(n, ast.AnnAssign) and isinstance(n.target, ast.Name) and is_api(n.target.id) \
                    and n.target.id != "__members__":
                nxt = body[i + 1] if i + 1 < len(body) else None
                if not (isinstance(nxt, ast.Expr) and isinstance(nxt.value, ast.Constant)):
                    missing.append(prefix + n.target.id)

    check_body(tree.body, "")
    return missing


@pytest.mark.parametrize("path", [STUB, REPO / "python" / "nq_qor_v3_asyncio" / "__init__.py"],
                         ids=["nq_qor_v3.pyi", "nq_qor_v3_asyncio"])
def test_every_name_and_argument_is_documented_in_english(path):
    tree = ast.parse(path.read_text(encoding="utf-8"))
    assert ast.get_docstring(tree)
    assert undocumented(tree) == []
    # English: the stubs carry none of the runtime's Chinese texts.
    assert not any("\u4e00" <= ch <= "\u9fff" for ch in path.read_text(encoding="utf-8"))


def test_the_reference_page_is_made_from_the_stubs():
    spec = importlib.util.spec_from_file_location("python_reference", REPO / "scripts" / "python_reference.py")
    ref = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(ref)
    assert (REPO / "docs" / "python.md").read_text(encoding="utf-8") == ref.render(), (
        "docs/python.md is out of date: run python3 scripts/python_reference.py")


def test_doc_reads_the_english_text_at_run_time():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    qor = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "QOR")
    set_torque = next(n for n in qor.body if isinstance(n, ast.FunctionDef) and n.name == "SetTorque")
    if q.doc(q.QOR) is None:
        pytest.skip("module not installed from the wheel (no stubs beside it)")
    assert q.doc(q.QOR.SetTorque) == ast.get_docstring(set_torque)
    assert q.doc(q.QOR().SetTorque) == q.doc("QOR.SetTorque")
    assert q.doc(q.ret_e.TIMEOUT).startswith("-302: no reply")
    assert q.doc(q.pvctte_t.pos) == "Position, rad."
    assert q.doc(q.QORGroup.enabled).startswith("A block in which every joint is enabled")
    assert q.doc(q).startswith("nq_qor_v3: the qorv3 client")
    assert q.doc(q.ret_e(-1)) is None and q.doc("QOR.NoSuchMethod") is None
    # The runtime docstrings stay the module's own.
    assert q.QOR.SetTorque.__doc__.rstrip().endswith("*/") and inspect.getdoc(q.ret_e) != q.doc(q.ret_e)

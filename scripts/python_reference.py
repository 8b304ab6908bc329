#!/usr/bin/env python3
"""Writes docs/python.md, the Python reference, from the English text of the
type stubs (python/nq_qor_v3.pyi) and of the asyncio package
(python/nq_qor_v3_asyncio/__init__.py): the one place that text is written.

    python3 scripts/python_reference.py          write docs/python.md
    python3 scripts/python_reference.py --check  exit 1 if it is out of date

tests/python/test_python_reference.py keeps the page and the stubs in step.
Docstrings use Google style (Args:, Returns:, Raises:, Attributes:), and a
paragraph ending in "::" introduces an indented example.
"""

from __future__ import annotations

import ast
import inspect
import re
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
STUB = REPO / "python" / "nq_qor_v3.pyi"
ASYNCIO = REPO / "python" / "nq_qor_v3_asyncio" / "__init__.py"
PAGE = REPO / "docs" / "python.md"

SECTIONS = ("Args", "Returns", "Raises", "Attributes")
# The stubs' private type aliases, as a reader knows them.
ALIASES = {"_FrameArray": "numpy.ndarray", "_F64Rows": "numpy.ndarray", "_U32Rows": "numpy.ndarray",
           "_Values": "float | Sequence[float] | numpy.ndarray", "FrameArray": "numpy.ndarray"}
# The stub's order of presentation: (heading, names, what the names are).
STUB_PARTS = [
    ("The actuator", ["QOR"], "class"),
    ("Joint groups", ["QORGroup"], "class"),
    ("The power board", ["QORPowerBoard"], "class"),
    ("Stopping safely: enabled() blocks", ["enabled", "EnabledScope", "QORError"], "mixed"),
    ("Every frame of the stream", ["GetSubsFrames", "GetSubsStats", "subs_frames_array"], "mixed"),
    ("The periodic loop", ["PeriodicLoop", "periodic_stats_t"], "mixed"),
    ("Records", ["pvctte_t", "temp_vbus_t", "pid_param_t", "pd_param_t", "err_code_t", "parsed_err_code_item_t",
                 "parsed_err_code_t", "comm_timeout_protect_config_t", "subs_config_t", "subs_data_t",
                 "type_subversion_t", "comm_req_get_t", "comm_resp_get_t", "subs_frame_t", "subs_stream_stats_t",
                 "sdk_config_t"], "record"),
    ("Enumerations", ["ret_e", "net_recv_mode_e", "ctrl_mode_e"], "enum"),
    ("Interrupting waits", ["interrupt_waits", "clear_interrupt", "interrupt_pending", "INTERRUPTED"], "mixed"),
    ("Other functions", ["text", "set_trace_output", "doc"], "mixed"),
]


def docstring_md(text: str | None) -> str:
    """A Google-style docstring as Markdown."""
    if not text:
        return ""
    out: list[str] = []
    lines = inspect.cleandoc(text).splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        header = re.fullmatch(r"(\w+):", line.strip())
        if header and header.group(1) in SECTIONS and not line.startswith(" "):
            while out and not out[-1].strip():
                out.pop()
            out += ["", f"**{header.group(1)}:**", ""]
            i += 1
            entries: list[str] = []
            while i < len(lines) and (lines[i].startswith(" ") or not lines[i].strip()):
                item = lines[i].strip()
                if not item:
                    i += 1
                    continue
                m = re.match(r"(\w+): (.*)", item)
                if m and header.group(1) != "Returns" and len(lines[i]) - len(lines[i].lstrip()) <= 4:
                    entries.append(f"- `{m.group(1)}`: {m.group(2)}")
                elif entries:
                    entries[-1] += " " + item
                else:
                    entries.append(item)
                i += 1
            out += entries
            continue
        if line.rstrip().endswith("::"):
            out.append(line.rstrip()[:-1])
            i += 1
            block: list[str] = []
            while i < len(lines) and (lines[i].startswith(" ") or not lines[i].strip()):
                block.append(lines[i])
                i += 1
            out += ["", "```text", *inspect.cleandoc("\n".join(block)).splitlines(), "```", ""]
            continue
        out.append(line)
        i += 1
    return "\n".join(out).strip() + "\n"


def signature(fn: ast.FunctionDef, owner: str | None) -> str:
    args = fn.args
    params: list[str] = []
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    for a, d in zip(positional, defaults):
        if a.arg in ("self", "cls"):
            continue
        params.append(a.arg + (f"={ast.unparse(d)}" if d is not None else ""))
    if args.kwonlyargs:
        params.append("*")
        for a, d in zip(args.kwonlyargs, args.kw_defaults):
            params.append(a.arg + (f"={ast.unparse(d)}" if d is not None else ""))
    returns = f" -> {ast.unparse(fn.returns)}" if fn.returns is not None else ""
    for alias, shown in ALIASES.items():
        returns = re.sub(rf"\b{alias}\b", shown, returns)
    prefix = "async " if isinstance(fn, ast.AsyncFunctionDef) else ""
    name = f"{owner}.{fn.name}" if owner else fn.name
    if fn.name == "__init__" and owner:
        name, returns = owner, ""  # the constructor, as it is called
    return f"{prefix}{name}({', '.join(params)}){returns}"


def is_property(fn: ast.FunctionDef) -> bool:
    return any(isinstance(d, ast.Name) and d.id == "property" for d in fn.decorator_list)


def is_setter(fn: ast.FunctionDef) -> bool:
    return any(isinstance(d, ast.Attribute) and d.attr == "setter" for d in fn.decorator_list)


def attribute_docs(body: list[ast.stmt]) -> list[tuple[str, str, str, bool]]:
    """(name, type, text, writable) of the annotated attributes and the
    properties of a class body, in order."""
    out: list[tuple[str, str, str, bool]] = []
    setters = {fn.name for fn in body if isinstance(fn, ast.FunctionDef) and is_setter(fn)}
    for i, node in enumerate(body):
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            nxt = body[i + 1] if i + 1 < len(body) else None
            text = nxt.value.value if isinstance(nxt, ast.Expr) and isinstance(nxt.value, ast.Constant) else ""
            out.append((node.target.id, ast.unparse(node.annotation), inspect.cleandoc(str(text)), True))
        elif isinstance(node, ast.FunctionDef) and is_property(node):
            out.append((node.name, ast.unparse(node.returns) if node.returns else "",
                        ast.get_docstring(node) or "", node.name in setters))
    return out


def cell(text: str) -> str:
    return " ".join(text.split()).replace("|", "\\|")


def render_class(cls: ast.ClassDef, kind: str, level: str = "###") -> list[str]:
    out = [f"{level} `{cls.name}`", "", docstring_md(ast.get_docstring(cls)).rstrip(), ""]
    attrs = attribute_docs(cls.body)
    if kind == "enum":
        members = [(n, t) for n, a, t, _ in attrs if a.startswith("ClassVar") and n != "__members__"]
        out += ["| member | meaning |", "|---|---|"]
        out += [f"| `{cls.name}.{n}` | {cell(t)} |" for n, t in members]
        out += ["", "Members convert with `int()`, have `name` and `value`, and are made from a number with "
                f"`{cls.name}(value)`.", ""]
        return out
    fields = [(n, a, t, w) for n, a, t, w in attrs if not a.startswith("ClassVar")]
    if fields:
        out += ["| field | type | meaning |", "|---|---|---|"]
        out += [f"| `{n}` | `{cell(a)}` | {cell(t)}{'' if w else ' (read-only)'} |" for n, a, t, w in fields]
        out.append("")
    for fn in cls.body:
        if not isinstance(fn, (ast.FunctionDef, ast.AsyncFunctionDef)) or is_property(fn) or is_setter(fn):
            continue
        if fn.name.startswith("_") and fn.name not in ("__init__", "__enter__", "__exit__"):
            continue
        if kind == "record" and fn.name == "__init__":
            out += [f"`{cls.name}()`: {cell(ast.get_docstring(fn) or '')}", ""]
            continue
        out += [f"#### `{signature(fn, cls.name)}`", "", docstring_md(ast.get_docstring(fn)).rstrip(), ""]
    return out


def render_functions(fns: list[ast.FunctionDef]) -> list[str]:
    out: list[str] = []
    if len(fns) > 1:  # overloads: the documented forms (the others narrow their types)
        fns = [fn for fn in fns if ast.get_docstring(fn)] or fns[:1]
    for fn in fns:
        out += [f"### `{signature(fn, None)}`", ""]
        text = ast.get_docstring(fn)
        if text:
            out += [docstring_md(text).rstrip(), ""]
    return out


def render() -> str:
    stub = ast.parse(STUB.read_text(encoding="utf-8"))
    classes = {n.name: n for n in stub.body if isinstance(n, ast.ClassDef)}
    functions: dict[str, list[ast.FunctionDef]] = {}
    for n in stub.body:
        if isinstance(n, ast.FunctionDef):
            functions.setdefault(n.name, []).append(n)
    out = ["# The Python module nq_qor_v3", "",
           "<!-- Made by scripts/python_reference.py from python/nq_qor_v3.pyi and "
           "python/nq_qor_v3_asyncio/__init__.py: edit those, then run the script. -->", "",
           docstring_md(ast.get_docstring(stub)).rstrip(), ""]
    constants = {}
    for i, n in enumerate(stub.body):
        if isinstance(n, ast.AnnAssign) and isinstance(n.target, ast.Name) and not n.target.id.startswith("_"):
            nxt = stub.body[i + 1] if i + 1 < len(stub.body) else None
            text = nxt.value.value if isinstance(nxt, ast.Expr) and isinstance(nxt.value, ast.Constant) else ""
            constants[n.target.id] = (ast.unparse(n.annotation), str(text))
    shown = {"__version__"}
    for heading, names, kind in STUB_PARTS:
        out += [f"## {heading}", ""]
        for name in names:
            shown.add(name)
            if name in classes:
                out += render_class(classes[name], kind if kind != "mixed" else "class")
            elif name in constants:
                out += [f"### `{name}: {constants[name][0]}`", "", docstring_md(constants[name][1]).rstrip(), ""]
            else:
                out += render_functions(functions[name])
    missing = (set(classes) | set(functions) | set(constants)) - shown
    if missing:
        raise SystemExit(f"python_reference.py: place {sorted(missing)} in STUB_PARTS")

    aio = ast.parse(ASYNCIO.read_text(encoding="utf-8"))
    out += ["## asyncio: nq_qor_v3_asyncio", "", docstring_md(ast.get_docstring(aio)).rstrip(), ""]
    public = [n for n in aio.body if isinstance(n, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef))
              and not n.name.startswith("_")]
    seen: set[str] = set()
    for node in public:
        if isinstance(node, ast.ClassDef):
            out += render_class(node, "class")
        elif node.name not in seen and ast.get_docstring(node):
            seen.add(node.name)
            out += render_functions([node])  # type: ignore[list-item]
    return "\n".join(line.rstrip() for line in out).rstrip() + "\n"


def main() -> int:
    text = render()
    if "--check" in sys.argv[1:]:
        if PAGE.read_text(encoding="utf-8") != text:
            print("docs/python.md is out of date: run python3 scripts/python_reference.py", file=sys.stderr)
            return 1
        return 0
    PAGE.write_text(text, encoding="utf-8")
    print(f"wrote {PAGE.relative_to(REPO)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

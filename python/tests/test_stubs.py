"""The type stubs shipped beside the module name what the module has: every
function with its parameters in order, kinds and defaults, and every
property of Trace."""

import ast
import inspect
import os
import re

import paging

STUBS = os.path.join(os.path.dirname(__file__), "..", "paging-stubs", "__init__.pyi")


def stub_tree():
    with open(STUBS, encoding="utf-8") as f:
        return ast.parse(f.read())


def module_signature(function):
    """The parameters pybind11 wrote on the docstring's first line, as
    (name, keyword-only, default or None)."""
    first = function.__doc__.splitlines()[0]
    inside = re.match(r"\w+\((.*)\) ->", first).group(1)
    params, keyword_only = [], False
    for part in inside.split(", "):
        if part == "*":
            keyword_only = True
            continue
        name, _, default = part.partition(" = ")
        params.append((name.split(":")[0], keyword_only, default or None))
    return params


def stub_signature(node):
    args = node.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + [ast.unparse(d) for d in args.defaults]
    params = [(a.arg, False, d) for a, d in zip(positional, defaults)]
    params += [(a.arg, True, None if d is None else ast.unparse(d)) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return params


def test_every_function_has_its_stub_with_the_same_parameters():
    stubs = {n.name: n for n in stub_tree().body if isinstance(n, ast.FunctionDef)}
    functions = {n for n, v in vars(paging).items() if not n.startswith("_") and inspect.isbuiltin(v)}
    assert set(stubs) == functions
    for name in functions:
        assert stub_signature(stubs[name]) == module_signature(getattr(paging, name)), name


def test_trace_has_its_properties_in_the_stub():
    trace = next(n for n in stub_tree().body if isinstance(n, ast.ClassDef) and n.name == "Trace")
    stubbed = {n.name for n in trace.body if isinstance(n, ast.FunctionDef) and not n.name.startswith("_")}
    assert stubbed == {n for n in dir(paging.Trace) if not n.startswith("_")}

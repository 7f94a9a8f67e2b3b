"""The package as a user meets it: names, documentation, type stubs, and the installed copy."""

import ast
import enum
import inspect
import os
import subprocess
import sys
from collections.abc import Sequence
from pathlib import Path

import zel_codegen as zc

STUB = Path(zc.__file__).with_name("__init__.pyi")


def public_members(cls):
    return {name for name in vars(cls) if not name.startswith("_")}


def inherited_members(cls):
    """Members a stub inherits from the base it names rather than declares."""
    if issubclass(cls, Sequence):
        return set(dir(Sequence))
    if hasattr(cls, "__members__"):
        return set(dir(enum.Enum)) | {"name", "value"}
    return set()


def stubbed_members(node):
    members = set()
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            members.add(item.name)
        elif isinstance(item, ast.AnnAssign):
            members.add(item.target.id)
        elif isinstance(item, ast.Assign):
            members.update(target.id for target in item.targets)
    return members


def test_the_stubs_declare_every_public_name_and_every_member():
    tree = ast.parse(STUB.read_text())
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    functions = {node.name for node in tree.body if isinstance(node, ast.FunctionDef)}
    assert set(zc.__all__) == set(classes) | functions
    for name, node in classes.items():
        runtime = getattr(zc, name)
        undeclared = public_members(runtime) - stubbed_members(node) - inherited_members(runtime)
        assert not undeclared, f"{name} has members the stub does not declare: {undeclared}"


def test_every_public_name_and_member_is_documented():
    for name in zc.__all__:
        runtime = getattr(zc, name)
        assert inspect.getdoc(runtime), name
        if isinstance(runtime, type) and not issubclass(runtime, BaseException):
            for member in public_members(runtime) - inherited_members(runtime):
                assert inspect.getdoc(getattr(runtime, member)), f"{name}.{member}"


def test_help_on_a_builder_operation_says_what_its_shape_rule_does():
    assert "[..., rows, inner] @ [..., inner, columns] -> [..., rows, columns]" in inspect.getdoc(
        zc.Graph.gemm
    )
    assert "must hold as many elements as\nthe input" in inspect.getdoc(zc.RepeatBody.view)
    assert str(inspect.signature(zc.Graph.flash_attention)) == (
        "(self, /, query, key, value, *, causal=False, scale=None)"
    )


def test_the_installed_package_imports_and_builds(tmp_path):
    subprocess.run(
        [os.environ["CMAKE_COMMAND"], "--install", os.environ["ZEL_BUILD_DIR"], "--prefix", tmp_path,
         "--component", "python"],
        check=True, capture_output=True,
    )
    [package] = tmp_path.glob("lib*/python*/site-packages/zel_codegen")
    assert {"__init__.py", "__init__.pyi", "py.typed"} < {path.name for path in package.iterdir()}
    probe = "import zel_codegen as zc; g = zc.Graph(); print(zc.__file__, g.value_shape(g.gelu(g.host_input('x', (2,)))))"
    result = subprocess.run([sys.executable, "-c", probe], check=True, capture_output=True, text=True,
                            env=dict(os.environ, PYTHONPATH=str(package.parent)))
    assert result.stdout == f"{package / '__init__.py'} (2,)\n"


def test_the_readme_session_runs_and_prints_what_it_says(source_dir, tmp_path):
    session = source_dir / "crates" / "zel-python" / "examples" / "session.py"
    result = subprocess.run([sys.executable, session], cwd=tmp_path, check=True, capture_output=True, text=True)
    text = (tmp_path / "tiny.zgraph").read_text()
    assert result.stdout == text + "\n(2, 8, 64) [0.8413447 0.8413447 0.8413447]\n"
    assert "Gemm(%0, %1) {transpose_left: false, transpose_right: true} : [2, 8, 64]" in text

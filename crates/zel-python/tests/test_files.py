"""Graphs as text and as files: written, read back, refused with where and why."""

import os
import subprocess

import pytest

import zel_codegen as zc
from transformer_block import transformer_block


def test_text_saved_to_a_file_reads_back_into_the_same_graph(tmp_path):
    graph = transformer_block()
    text = zc.to_text(graph)
    path = tmp_path / "block.zgraph"
    path.write_text(text, encoding="utf-8")
    for loaded in (zc.read_graph(path), zc.read_graph(str(path)), zc.parse_graph(text),
                   zc.parse_graph(text.encode())):
        assert zc.to_text(loaded) == text
        assert [i.name for i in loaded.inputs] == [i.name for i in graph.inputs]
        assert list(loaded.outputs) == list(graph.outputs)


@pytest.mark.parametrize("example", ["transformer_block.zgraph", "repeated_layers.zgraph"])
def test_the_example_files_read_as_the_graph_tool_prints_them(source_dir, zel_graph, example):
    path = source_dir / "examples" / example
    printed = subprocess.run([zel_graph, "print", path], check=True, capture_output=True, text=True)
    assert zc.to_text(zc.read_graph(path)) == printed.stdout


def test_names_that_are_not_utf8_make_the_round_trip_unchanged(tmp_path):
    text = 'zel-graph 1\ninput %0 "caf\\x{e9} \\u{1b}": host [2]\n'
    graph = zc.parse_graph(text)
    name = graph.inputs[0].name
    assert name == "caf\udce9 \x1b"
    copy = zc.Graph()
    copy.host_input(name, (2,))
    assert zc.to_text(copy) == text
    path = tmp_path / "names.zgraph"
    path.write_text(text)
    assert zc.read_graph(path).inputs[0].name == name


def test_the_dot_form_is_a_digraph_of_every_operation():
    dot = zc.to_dot(transformer_block())
    assert dot.startswith("digraph ") and dot.rstrip().endswith("}")
    assert dot.count("FlashAttention") >= 1 and dot.count("Gemm") >= 6


def test_a_text_that_is_not_a_graph_is_refused_with_its_line_and_column(tmp_path):
    text = 'zel-graph 1\ninput %0 "x": host [2, 3]\noperation 0: %1 = View(%0) {shape: [7]} : [7]\n'
    with pytest.raises(zc.GraphFileError) as parsed:
        zc.parse_graph(text)
    error = parsed.value
    assert (error.line, error.column, error.path) == (3, 1, None)
    assert error.message == 'operation 0: InvalidShape("view must preserve element count")'
    assert str(error) == "3:1: " + error.message and isinstance(error, ValueError)

    path = tmp_path / "bad.zgraph"
    path.write_text(text)
    with pytest.raises(zc.GraphFileError) as read:
        zc.read_graph(path)
    assert read.value.path == str(path) and (read.value.line, read.value.column) == (3, 1)
    assert str(read.value) == f"{path}:3:1: {error.message}"


def test_a_file_that_cannot_be_opened_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        zc.read_graph(tmp_path / "missing.zgraph")
    assert os.fspath(missing.value.filename) == str(tmp_path / "missing.zgraph")
    if os.geteuid() != 0:
        locked = tmp_path / "locked.zgraph"
        locked.write_text("zel-graph 1\n")
        locked.chmod(0)
        with pytest.raises(PermissionError):
            zc.read_graph(locked)


def test_a_directory_is_not_a_graph_file(tmp_path):
    with pytest.raises(zc.GraphFileError) as raised:
        zc.read_graph(tmp_path)
    assert (raised.value.line, raised.value.column) == (0, 0)
    assert str(raised.value).startswith(f"{tmp_path}: ")


def test_parse_graph_takes_str_or_bytes_only():
    with pytest.raises(TypeError) as raised:
        zc.parse_graph(["zel-graph 1"])
    assert str(raised.value) == "parse_graph takes the text as str or bytes, not list"

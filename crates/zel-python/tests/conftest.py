import os
import sys
from pathlib import Path

import pytest

# The examples the tests share with the benchmarks.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))


def _from_environment(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.fail(f"{variable} is not set: run these tests with ctest, which sets it")
    return Path(value)


@pytest.fixture(scope="session")
def source_dir():
    return _from_environment("ZEL_SOURCE_DIR")


@pytest.fixture(scope="session")
def zel_graph():
    """The zel-graph program of the same build."""
    return _from_environment("ZEL_GRAPH")


@pytest.fixture(scope="session")
def transformer_block_program():
    """The C++ transformer block example of the same build."""
    return _from_environment("ZEL_TRANSFORMER_BLOCK")

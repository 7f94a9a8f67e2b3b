"""The transformer block of examples/transformer_block_graph.cpp, built through the Python package:
the same recipe, so that its text form is the C++ example's (the package's tests hold it to that)."""

import zel_codegen as zc


def build_transformer_block(graph, batch=2, sequence=128, heads=8, head_width=64, hidden=2048):
    """Appends the block over a host input "x" and marks its result and the attention residual as
    outputs, as the C++ example does; returns the block's result."""
    width = heads * head_width
    split = (batch, heads, sequence, head_width)
    merged = (batch, sequence, width)

    x = graph.host_input("x", merged)
    wq = graph.parameter("wq", (width, width))
    wk = graph.parameter("wk", (width, width))
    wv = graph.parameter("wv", (width, width))
    wo = graph.parameter("wo", (width, width))
    w1 = graph.parameter("w1", (width, hidden))
    b1 = graph.parameter("b1", (hidden,))
    w2 = graph.parameter("w2", (hidden, width))
    b2 = graph.parameter("b2", (width,))

    # Attention: project, split into heads, attend causally, merge the heads and project back.
    q, k, v = (graph.gemm(x, w) for w in (wq, wk, wv))
    q_heads, k_heads, v_heads = (graph.view(t, split) for t in (q, k, v))
    attended = graph.flash_attention(q_heads, k_heads, v_heads, causal=True)
    attention = graph.gemm(graph.view(attended, merged), wo)
    residual = graph.add(x, attention)

    # MLP: widen, GELU, narrow; each projection has a bias broadcast over the rows.
    activated = graph.gelu(graph.add(graph.gemm(residual, w1), b1))
    block = graph.add(residual, graph.add(graph.gemm(activated, w2), b2))

    graph.mark_output(block)
    graph.mark_output(residual)
    return block


def transformer_block(**sizes):
    """A new graph holding the block, of the default sizes or those given."""
    graph = zc.Graph()
    build_transformer_block(graph, **sizes)
    return graph

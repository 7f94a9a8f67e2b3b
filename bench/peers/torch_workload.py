#!/usr/bin/python3
"""PyTorch on the meta device running a stack of transformer layers: shapes only.

Cases:
  forward           the forward pass on meta tensors created beforehand
  forward_autograd  the same with parameters that require grad, so that every
                    operation also records its node of the backward graph
  params            creating the meta parameters

Each layer is 14 Python calls: 8 `@`, 4 `reshape`, 1 `transpose`, 1 `softmax`.
"""

import torch

import harness

# The shape of each of layer()'s results, in order.
LAYER_SHAPES = tuple(harness.LAYER_OUTPUTS.values())


def layer(x, wq, wk, wv, wo, w1, w2):
    q = x @ wq
    k = x @ wk
    v = x @ wv
    qh = q.reshape(harness.SPLIT)
    kh = k.reshape(harness.SPLIT)
    vh = v.reshape(harness.SPLIT)
    kt = kh.transpose(1, 2)
    s = qh @ kt
    p = s.softmax(-1)
    o = p @ vh
    o2 = o.reshape(harness.MODEL)
    y = o2 @ wo
    h = y @ w1
    x_next = h @ w2
    return q, k, v, qh, kh, vh, kt, s, p, o, o2, y, h, x_next


def forward(x, params, on_layer=None):
    for weights in params:
        outputs = layer(x, *weights)
        if on_layer:
            on_layer(outputs)
        x = outputs[-1]
    return x


def make_params(layers, requires_grad=False, bad=False):
    return [
        [torch.empty(shape, device="meta", requires_grad=requires_grad) for shape in shapes]
        for shapes in harness.weight_shapes(layers, bad)
    ]


def make_input():
    return torch.empty(harness.MODEL, device="meta")


def check_layer(outputs):
    assert tuple(tuple(t.shape) for t in outputs) == LAYER_SHAPES


def refuses():
    completed = []
    try:
        forward(make_input(), make_params(2, bad=True), completed.append)
    except RuntimeError as error:
        # Layer 0 went through; layer 1 stopped at its last product, with the wrong w2.
        assert len(completed) == 1 and "2049" in str(error), error
        return
    raise AssertionError("layer 1's w2 of shape [2049, 512] was accepted")


def setup_forward(layers, requires_grad=False):
    x, params = make_input(), make_params(layers, requires_grad)

    def check(output):
        assert tuple(output.shape) == harness.MODEL
        assert output.requires_grad == requires_grad
        assert forward(x, params, check_layer).shape == output.shape

    return lambda: forward(x, params), check


def setup_forward_autograd(layers):
    return setup_forward(layers, requires_grad=True)


def setup_params(layers):
    def check(params):
        assert [[tuple(w.shape) for w in weights] for weights in params] == harness.weight_shapes(layers)
        assert all(w.is_meta for weights in params for w in weights)

    return lambda: make_params(layers), check


if __name__ == "__main__":
    cases = {"forward": setup_forward, "forward_autograd": setup_forward_autograd, "params": setup_params}
    harness.main("torch", cases, refuses)

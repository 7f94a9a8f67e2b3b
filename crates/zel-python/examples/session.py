import numpy as np, zel_codegen as zc

graph = zc.Graph()
x = graph.host_input("x", (2, 8, 64))
w = graph.parameter("w", (64, 64))
y = graph.gelu(graph.gemm(x, w, transpose_right=True))   # [2, 8, 64], checked as it is appended
graph.mark_output(y)
print(zc.to_text(graph))                                  # the text form, as the C++ library writes it
open("tiny.zgraph", "w").write(zc.to_text(graph))         # save ...
loaded = zc.read_graph("tiny.zgraph")                     # ... and read back, checked again
[out] = zc.evaluate(loaded, {"x": np.ones((2, 8, 64), np.float32), "w": np.eye(64, dtype=np.float32)})
print(out.shape, out[0, 0, :3])                           # (2, 8, 64) [0.8413447 0.8413447 0.8413447]

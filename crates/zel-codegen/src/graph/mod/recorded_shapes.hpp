#pragma once

#include <map>

#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph {

// The shapes a region records for an append that may still fail: taken back unless the append
// reaches keep(). A region numbers its values upwards, so what this append added is every value
// from the first it records.
class RecordedShapes {
  public:
    RecordedShapes(std::map<ValueId, TensorShape>& shapes, ValueId first) noexcept
        : shapes_(shapes), first_(first) {}
    RecordedShapes(const RecordedShapes&) = delete;
    RecordedShapes& operator=(const RecordedShapes&) = delete;
    ~RecordedShapes() {
        if (!kept_) {
            shapes_.erase(shapes_.lower_bound(first_), shapes_.end());
        }
    }

    void add(ValueId value, TensorShape&& shape) {
        shapes_.emplace_hint(shapes_.end(), value, std::move(shape));
    }
    void keep() noexcept { kept_ = true; }

  private:
    std::map<ValueId, TensorShape>& shapes_;
    ValueId first_;
    bool kept_ = false;
};

}  // namespace zel_codegen::graph

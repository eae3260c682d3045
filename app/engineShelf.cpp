#include "app/engineShelf.h"

#include <cmath>
#include <span>
#include <utility>

#include "app/pointOrder.h"

std::shared_ptr<const mls::MlsEngine> EngineShelf::engineFor(const Point2DList* points, mls::Kernel kernel,
                                                             double width) {
  if (!points || points->size() == 0 || !(width > 0.0 && std::isfinite(width)) || !kernel.valid()) return nullptr;
  const Key key{points, points->size(), kernel, width};
  if (engine_ && key == key_) return engine_;
  engine_.reset();
  const mls::WidthRule rule = mls::WidthRule::fixed(width);
  const mls::EngineOptions options = mls::EngineOptions::queriesOnly();
  if (indexOver(index_, *points)) {
    engine_ = std::make_shared<const mls::MlsEngine>(index_, kernel, rule, options);
  } else {
    const std::span<const Point2D> span(points->data(), static_cast<std::size_t>(points->size()));
    engine_ = std::make_shared<const mls::MlsEngine>(span, kernel, rule, options);
  }
  key_ = key;
  ++built_;
  return engine_;
}

void EngineShelf::shareIndex(std::shared_ptr<const mls::NeighbourIndex> index) {
  index_ = std::move(index);
  engine_.reset();
  key_ = Key();
}

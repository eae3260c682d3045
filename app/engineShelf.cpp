/*
 * Keeps one query engine per fit model and hands it out again while the points, kernel and width
 * asked for equal the slot's key. Replacing the shared index empties every slot.
 */
#include "app/engineShelf.h"

#include <cmath>
#include <span>
#include <utility>

#include "app/pointOrder.h"

std::shared_ptr<const mls::MlsEngine> EngineShelf::engineFor(const Point2DList* points, mls::Kernel kernel,
                                                             double width, mls::FitModel model) {
  if (!points || points->size() == 0 || !(width > 0.0 && std::isfinite(width)) || !kernel.valid()) return nullptr;
  Slot& slot = slots_[static_cast<int>(model)];
  // Equality compares the list's address and count, not its coordinates, so points moved in place
  // still match until invalidate() is called.
  const Key key{points, points->size(), kernel, width};
  if (slot.engine && key == slot.key) return slot.engine;
  // Should the build below throw, the empty slot cannot match its old key.
  slot.engine.reset();
  const mls::WidthRule rule = mls::WidthRule::fixed(width);
  mls::EngineOptions options = mls::EngineOptions::queriesOnly();
  options.numerics.model = model;
  if (indexOver(index_, *points)) {
    slot.engine = std::make_shared<const mls::MlsEngine>(index_, kernel, rule, options);
  } else {
    const std::span<const Point2D> span(points->data(), static_cast<std::size_t>(points->size()));
    slot.engine = std::make_shared<const mls::MlsEngine>(span, kernel, rule, options);
  }
  slot.key = key;
  last_ = slot.engine;
  ++built_;
  return slot.engine;
}

void EngineShelf::shareIndex(std::shared_ptr<const mls::NeighbourIndex> index) {
  index_ = std::move(index);
  for (Slot& slot : slots_) slot = Slot();
  last_.reset();
}

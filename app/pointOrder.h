#pragma once
// The order of the viewer's points. To the viewer the points are a set: the rings, fits and figures it
// draws do not depend on their order, beyond the rounding of sums over all of them. A large set is put
// in the order of a neighbour index over it once, at start-up, and that index refers to the points
// instead of holding a reordered copy: the panel's fits and diagnostics share it for every width
// (FitViewable::sharePointIndex), so the points are held once, not once more by every index built over
// them.

#include <memory>

#include "points/point2DList.h"
#include "engine/neighbourIndex.h"

// Reorders a list of at least PanelFits::ENGINE_THRESHOLD points (smaller ones are fitted by full passes
// and left alone: null) into the order of a neighbour index and returns that index, which refers to
// the list's points: it is valid while the list is neither changed nor freed. The cells hold about
// 128 points each where the points fill their bounding box.
std::shared_ptr<const mls::NeighbourIndex> orderForQueries(Point2DList& points);

// Whether index was made by orderForQueries over this list (it refers to the list's points) and may be
// shared by engines over it.
bool indexOver(const std::shared_ptr<const mls::NeighbourIndex>& index, const Point2DList& points);

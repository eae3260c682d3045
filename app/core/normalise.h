#pragma once
#include "PointList/point2DList.h"

// Brings the points of a file into the unit square, in place: mirror y (larger file y is drawn
// lower), subtract the centroid, scale by 1 / (2 r) with r the largest distance from the centre, and
// move the centre to (0.5, 0.5). Every point then lies within 0.5 of (0.5, 0.5). Points that all
// coincide (r = 0) end at (0.5, 0.5); an empty list stays empty.
void normalisePoints(Point2DList& points);

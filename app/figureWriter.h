#pragma once
// Writes the fit panel as a vector figure (SVG or PDF, through cairo): a page of the panel's size in
// points whose coordinates are the panel's pixels (x to the right, y down from the panel's top-left
// corner), i.e. world coordinates scaled to the panel. Every shape is a vector element in the panel's
// colours and stacking order: each ring a stroked circle, the field an embedded image, isolines and
// curve as polylines (a traced piece as one path, closed when the piece is, with a disc at each end of
// an open one), the fitted line, the quadratic, projection paths with their discs and the probes.
// A panel with more than RING_IMAGE_THRESHOLD rings on the page has them drawn as one embedded image
// layer instead (twice the panel's resolution, app/ringImage.h), which keeps such a file a few MB
// where circles would take about 330 bytes a ring. A panel squeezed to nothing in one direction is a
// blank page of the panel's other side and one point.
//
// Files are written completely under a temporary name in the target's directory and only then given
// their name, so a failed write leaves no file behind.

#include <cstddef>
#include <set>
#include <string>

#include "app/panelFigure.h"

enum class FigureFormat { SVG, PDF };

// Up to this many rings on the page are drawn as circles; more are drawn as one image.
constexpr int RING_IMAGE_THRESHOLD = 10000;

// How many rings of `figure` show on its page (whole or in part).
std::size_t ringsShown(const PanelFigure& figure);
// Whether writeFigure draws the rings of `figure` as one image.
bool ringsAsImage(const PanelFigure& figure);

// Writes `figure` to `name`. False on any failure, with no file `name` made (an existing file of that
// name is never replaced: that counts as a failure too).
bool writeFigure(const PanelFigure& figure, const std::string& name, FigureFormat format);

// "orrelin_NNN.svg" (or .pdf) in `directory` with the smallest NNN >= 000 for which no file exists and
// which is not among `taken` (names as this function returns them, e.g. of figures being written).
std::string nextFigureName(const std::string& directory, FigureFormat format, const std::set<std::string>& taken = {});

#pragma once
// Writes the fit panel as a vector figure (SVG or PDF, through cairo): a page of the panel's size in
// points whose coordinates are the panel's pixels (x to the right, y down from the panel's top-left
// corner), i.e. world coordinates scaled to the panel. Every shape is a vector element in the panel's
// colours and stacking order: each ring a stroked circle, the field an embedded image, isolines and
// curve as polylines, the fitted line, the quadratic, projection paths with their discs and the probes.
//
// Files are written completely under a temporary name in the target's directory and only then given
// their name, so a failed write leaves no file behind.

#include <cstdio>
#include <string>

#include "app/panelFigure.h"

enum class FigureFormat { SVG, PDF };

// Writes `figure` to `name`. False on any failure, with no file `name` made (an existing file of that
// name is never replaced: that counts as a failure too).
bool writeFigure(const PanelFigure& figure, const std::string& name, FigureFormat format);

// "orrelin_NNN.svg" (or .pdf) in `directory` with the smallest NNN >= 000 for which no file exists.
std::string nextFigureName(const std::string& directory, FigureFormat format);

// Writes `figure` to the next free orrelin_NNN file of the working directory and reports on `out`:
// "Wrote to file: orrelin_000.svg" or "Couldn't write orrelin_000.svg". Returns whether it was written.
bool exportFigure(const PanelFigure& figure, FigureFormat format, std::FILE* out);

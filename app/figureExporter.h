#pragma once
// The viewer's figure exports (keys e and E): each figure is written on a background thread from a
// copy of what the panel showed when the key was pressed, so that the window keeps answering while
// a large figure is drawn and written. Figures are written one after another in the order asked for;
// each gets the next free orrelin_NNN name at once (names of figures still being written count as
// taken), and its console line comes when its file is complete: "Wrote to file: orrelin_000.svg"
// (after "Rings drawn as one image in orrelin_000.svg (N rings, more than 10000)" when they are), or
// "Couldn't write orrelin_000.svg" with no file left behind.

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/figureWriter.h"
#include "app/panelFigure.h"

class FigureExporter {
 public:
  // Figures go to `directory` (names relative to it), messages to `out`.
  explicit FigureExporter(std::string directory = ".", std::FILE* out = stdout);
  // Writes every figure asked for, then stops.
  ~FigureExporter();
  FigureExporter(const FigureExporter&) = delete;
  FigureExporter& operator=(const FigureExporter&) = delete;

  // Queues `figure` and returns the name it will be written to.
  std::string start(PanelFigure figure, FigureFormat format);
  // Waits until every figure asked for so far is written (or has failed).
  void finish();

  // The viewer's exporter: the working directory, standard output; its figures are finished when the
  // process exits.
  static FigureExporter& shared();

 private:
  struct Job {
    PanelFigure figure;
    FigureFormat format;
    std::string name;
  };
  void run();

  const std::string directory;
  std::FILE* const out;
  std::mutex mutex;
  std::condition_variable wake, done;
  std::deque<Job> jobs;
  std::set<std::string> taken;  // names of the figures queued or being written
  bool stopping = false;
  std::thread thread;  // last: starts after everything above exists
};

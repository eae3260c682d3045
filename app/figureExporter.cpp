#include "app/figureExporter.h"

#include <utility>

FigureExporter::FigureExporter(std::string directory, std::FILE* out)
    : directory(std::move(directory)), out(out), thread([this] { run(); }) {}

FigureExporter::~FigureExporter() {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  thread.join();
}

FigureExporter& FigureExporter::shared() {
  // Destroyed at exit, which finishes the figures still being written.
  static FigureExporter exporter;
  return exporter;
}

std::string FigureExporter::start(PanelFigure figure, FigureFormat format) {
  std::string name;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    name = nextFigureName(directory, format, taken);
    taken.insert(name);
    jobs.push_back({std::move(figure), format, name});
  }
  wake.notify_all();
  return name;
}

void FigureExporter::finish() {
  std::unique_lock<std::mutex> lock(mutex);
  done.wait(lock, [this] { return taken.empty(); });
}

void FigureExporter::run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return stopping || !jobs.empty(); });
    if (jobs.empty()) return;  // stopping, and nothing left to write
    const Job job = std::move(jobs.front());
    jobs.pop_front();
    lock.unlock();

    const bool ok = writeFigure(job.figure, job.name, job.format);
    // The name as the user sees it: relative to the working directory.
    const std::string prefix = directory.empty() || directory == "." ? "" : directory + "/";
    const std::string shown = job.name.substr(job.name.rfind(prefix, 0) == 0 ? prefix.size() : 0);
    std::string message;
    if (ok && ringsAsImage(job.figure))
      message = "Rings drawn as one image in " + shown + " (" + std::to_string(ringsShown(job.figure)) +
                " rings, more than " + std::to_string(RING_IMAGE_THRESHOLD) + ")\n";
    message += (ok ? "Wrote to file: " : "Couldn't write ") + shown + "\n";
    // One write for the lines of one figure, so that no other output comes between them.
    std::fputs(message.c_str(), out);
    std::fflush(out);

    lock.lock();
    taken.erase(job.name);
    done.notify_all();
  }
}

#pragma once
// The walks of the curve tracer (engine/curveTracer.h): a piece is traced by two walks from its seed,
// one each way along the curve, a vertex per step, which run at once (on two threads, or taking turns
// on one thread) and close the piece where they meet.
//
// A step: the predictor is the point at the step's distance along the local quadratic of the current
// vertex, the corrector projects it onto the zero set of the field (see CurveWalk::correct); the step
// is shortened, checked for support by the data and for meeting traced vertices as curveTracer.h says.
//
// The two walks see each other's vertices LAG steps late: at its step r a walk looks at the other's
// first r - LAG vertices (waiting for them when the other walk is behind) and at all of them once the
// other has ended. So each walk's vertices depend on the vertices only, never on the timing of the
// threads: the same pieces, vertex for vertex, on one thread or two. The price is that each walk runs
// about LAG / 2 steps into the other's stretch before it sees it; those vertices are dropped. A walk
// that must wait asks to be woken once the other is SLACK vertices past what it needs, so that the
// two threads hand over about once every SLACK vertices rather than at every vertex.
//
// Closing. Where a walk's current vertex finds, ahead within one and a half spacings (within half a
// spacing of its direction, going its way), the start or a vertex of the other walk, the piece closes
// there: the seam, a chord of half to one and a half spacings between the walk's last vertex and that
// one (the nearest such vertex at least half a spacing ahead; or, when there is none, the nearest one,
// the walk's last vertex then dropped). The other walk's vertices beyond it are dropped. When both
// walks close, the one that closed at the earlier step counts (the forward walk on a tie); a walk stops
// as soon as the other has closed at an earlier step.

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "engine/curveTracer.h"
#include "engine/vertexGrid.h"

namespace mls {

// One vertex of a walk: on the curve, with the fit it was projected with.
struct CurveNode {
  Point2D position;
  Point2D normal;  // of the fit's quadratic at the vertex (see CurveWalk::correct), oriented along the walk
  double curvature = 0.0;
  double width = 0.0;
  bool shortened = false;  // reached by a step shorter than the spacing
  LocalFit fit;            // the fit it was reached with: the predictor follows its quadratic

  // The unit normal of a fit's quadratic at its foot.
  static Point2D normalOf(const LocalFit& fit);
  // The node of a projection, or nothing when it is not a stable, converged fit.
  static std::optional<CurveNode> of(const Projection& p);
  // A seed's node: q projected by plain engine.project steps until they move less than the corrector's
  // tolerance (the corrector's line is no guide where a seed starts far from the curve).
  static std::optional<CurveNode> seed(const MlsEngine& engine, Point2D q);
};

// Largest turn of the tangent between two vertices that meet (30 degrees).
inline const double CURVE_COS_MEET = std::cos(std::numbers::pi / 6);

// What the two walks of a piece read and share.
struct CurveWalkSetting {
  const MlsEngine& engine;
  const CurveTraceOptions& options;
  const VertexGrid& traced;    // the vertices of the pieces traced before
  std::uint32_t piece;         // the number of the piece being traced
  std::size_t verticesBefore;  // of those pieces
  const std::atomic<bool>& cancelled;
};

class CurveWalk {
 public:
  // Steps a walk sees the other's vertices late.
  static constexpr std::int64_t LAG = 8;
  // Vertices beyond its need that a waiting walk waits for. The other walk can always get there
  // without waiting in turn: it may run up to LAG - 1 vertices ahead of this one's last vertex, which
  // is LAG - 1 past what this one needs.
  static constexpr std::size_t SLACK = 12;
  static_assert(SLACK <= 2 * LAG - 2);

  // sigma +1: the walk goes with the normal on its left (the forward walk), -1 the other way.
  CurveWalk(const CurveWalkSetting& setting, const CurveNode& start, double sigma);

  // One step (a vertex, or the end of the walk). false once the walk has ended.
  bool step(CurveWalk& other);

  // After both walks ended: the walk whose seam closed the piece, or nullptr when it is open; and the
  // vertices of a walk that belong to the piece (its first kept(other) ones).
  static const CurveWalk* closedBy(const CurveWalk& forward, const CurveWalk& backward);
  std::size_t kept(const CurveWalk& other) const;

  const std::vector<CurveNode>& nodes() const { return nodes_; }
  CurveEnd end() const { return end_; }
  // Where the walk ran onto a traced vertex (MEETS_PIECE): the piece and the vertex (in this piece, the
  // index of the walks: + forward, - backward, 0 the start).
  std::uint32_t metPiece() const { return metPiece_; }
  std::int64_t metVertex() const { return metVertex_; }
  // The step vertices apart at which a piece's two parts count as two branches.
  static std::int64_t selfApart(const CurveTraceOptions& options, double width);
  // What the data rule has asked: the fits of the samples near the last points asked about (those
  // farther away are dropped as the walk moves on, and made again if it comes back), and the sample
  // that supported the last point (asked first for the next); `sortedKeys` and `samples` are scratch.
  struct SupportCache {
    static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> keys;  // the samples whose fits are kept, in fits' order
    std::vector<PointFit> fits;
    std::size_t last = NONE;
    std::vector<std::size_t> sortedKeys;
    std::vector<std::pair<double, std::size_t>> samples;
  };
  // The data rule (see curveTracer.h), with what it asks kept in `cache`; new fits are made for the
  // samples farthest along `ahead` first (nearest first where it is zero).
  static bool supported(const MlsEngine& engine, const CurveTraceOptions& options, const CurveNode& node,
                        Point2D ahead, SupportCache& cache);
  static double spacingAt(const CurveTraceOptions& options, double width) {
    return options.spacing > 0 ? options.spacing : options.spacingWidths * width;
  }

 private:
  // What the other walk sees: the position and tangent of each vertex, and how the walk ended.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<VertexGrid::Entry> vertices;
    bool ended = false;
    std::size_t wanted = 0;  // the vertices a waiting walk waits for (0: none waits)
  };
  static constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::max();

  bool finish(CurveEnd end);  // returns false
  void publish(const VertexGrid::Entry& entry);
  // The other's first `count` vertices (all once it has ended) into this walk's grid; returns whether
  // all of them, final, are known (the other ended with fewer).
  bool see(CurveWalk& other, std::int64_t count);
  std::optional<CurveNode> next(const CurveNode& current, Point2D d, double spacing, bool& unstable, bool& unsupported);
  std::optional<CurveNode> stepTo(const CurveNode& current, Point2D d, double h, double spacing, bool& unstable);
  std::optional<CurveNode> correct(Point2D q, double bound);
  bool closes(const CurveNode& current, Point2D d, double spacing, std::int64_t round);
  bool meets(const CurveNode& next, std::int64_t k);

  const CurveWalkSetting& setting_;
  CurveNode start_;
  double sigma_;
  std::vector<CurveNode> nodes_;
  VertexGrid grid_;       // the start, this walk's vertices and those of the other walk it has seen
  std::size_t seen_ = 0;  // of the other walk's vertices
  CurveEnd end_ = CurveEnd::CLOSED;
  bool ended_ = false;
  std::atomic<std::int64_t> closedAt_{NEVER};  // the step at which the walk closed the piece
  std::int64_t target_ = 0;                    // then the index (of the walks) of the vertex it closed on
  std::uint32_t metPiece_ = CurvePiece::NONE;
  std::int64_t metVertex_ = 0;
  double rate_ = 1.0;  // of the plain corrector steps: the second step over the first, when last measured
  MlsEngine::NearbyRanges nearby_;  // the neighbours of the corrector's fits
  SupportCache support_;
  Shared shared_;
};

// Runs both walks of a piece to their ends: on the helper thread and the calling thread when a helper
// is given, else taking turns on the calling thread. report() is called now and then from the calling
// thread; to cancel, it sets the setting's flag (which the caller owns), and both walks end.
class CurveWalkHelper;
void walkBothWays(CurveWalk& forward, CurveWalk& backward, CurveWalkHelper* helper,
                  const std::function<void()>& report);

// A thread that runs one task at a time for the walks.
class CurveWalkHelper {
 public:
  CurveWalkHelper();
  ~CurveWalkHelper();
  void start(std::function<void()> task);
  // Waits at most `milliseconds` for the task to finish; true when it has.
  bool waitFor(int milliseconds);

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;
  bool busy_ = false, quit_ = false;
  std::thread thread_;
};

}  // namespace mls

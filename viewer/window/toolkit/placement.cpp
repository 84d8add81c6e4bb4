// The place where a window opens clear of a part of its owner.
#include "placement.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qtk {

namespace {

// The starts a span of `length` may take inside [lo, lo + room): the last one
// is lo itself when the span is longer than the room.
struct Range {
    int lo, hi;
    Range(int start, int room, int length) : lo(start), hi(std::max(start, start + room - length)) {}
    int clamp(int v) const { return std::clamp(v, lo, hi); }
};

// How much of [p0, p0 + plength) a span of `length` from `start` covers.
int64_t covered(int start, int length, int p0, int plength) {
    const int64_t from = std::max<int64_t>(start, p0);
    const int64_t to = std::min<int64_t>(int64_t{start} + length, int64_t{p0} + plength);
    return std::max<int64_t>(0, to - from);
}

// What one span covers of another changes its slope only where an edge of
// the one meets an edge of the other, so along one axis the least cover, and
// the start nearest to the wish among those with the least, lie at the ends
// of the range, at those meetings or at the wish itself.
std::vector<int> turningStarts(const Range& r, int length, int p0, int plength, int wish) {
    std::vector<int> starts{r.lo, r.hi, wish, p0 - length, p0, p0 + plength - length, p0 + plength};
    for (int& s : starts) s = r.clamp(s);
    return starts;
}

}  // namespace

QPoint placeClearOf(const QRect& available, const QRect& owner, const QRect& keepClear, const QSize& frame) {
    const int w = frame.width(), h = frame.height();
    const Range xs(available.x(), available.width(), w);
    const Range ys(available.y(), available.height(), h);
    const int topBeside = ys.clamp(owner.y());
    const bool fitsHigh = h <= available.height();
    const int right = owner.x() + owner.width();
    if (fitsHigh && right >= available.x() && right + w <= available.x() + available.width())
        return {right, topBeside};
    const int left = owner.x() - w;
    if (fitsHigh && left >= available.x() && owner.x() <= available.x() + available.width())
        return {left, topBeside};

    // No room beside: the whole area is searched. The cover is the product of
    // the cover along each axis, so the best place is among the pairs of each
    // axis's turning starts.
    const QPoint wish(owner.x() + (owner.width() - w) / 2, owner.y() + (owner.height() - h) / 2);
    const std::vector<int> xStarts = turningStarts(xs, w, keepClear.x(), keepClear.width(), wish.x());
    const std::vector<int> yStarts = turningStarts(ys, h, keepClear.y(), keepClear.height(), wish.y());
    QPoint best(xs.lo, ys.lo);
    int64_t bestCover = -1, bestDistance = 0;
    for (int x : xStarts) {
        for (int y : yStarts) {
            const int64_t cover = keepClear.isEmpty() ? 0
                                                      : covered(x, w, keepClear.x(), keepClear.width()) *
                                                            covered(y, h, keepClear.y(), keepClear.height());
            const int64_t dx = int64_t{x} - wish.x(), dy = int64_t{y} - wish.y();
            const int64_t distance = dx * dx + dy * dy;
            if (bestCover < 0 || cover < bestCover || (cover == bestCover && distance < bestDistance)) {
                best = QPoint(x, y);
                bestCover = cover;
                bestDistance = distance;
            }
        }
    }
    return best;
}

}  // namespace qtk

// Where a window opens so that it leaves free what the user is to work on in
// another window. Rectangles only, in screen pixels: no screen or window is
// asked, so the rule can be tried on any screen one likes.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace qtk {

// The top-left corner of a window frame of size `frame` that opens with
// `owner` (the owner's frame) on a screen whose usable part is `available`,
// chosen so that `keepClear` (a part of the owner, as it lies on screen)
// stays free:
// 1. right beside the owner, its top level with the owner's top (moved down
//    or up only as far as the screen needs), when `available` holds the whole
//    frame there;
// 2. else left beside it in the same way;
// 3. else the place inside `available` where the frame covers the least of
//    `keepClear`, and of the places that cover as little, the nearest to the
//    one centred on the owner. A frame wider or taller than `available`
//    starts at its left or top edge.
QPoint placeClearOf(const QRect& available, const QRect& owner, const QRect& keepClear, const QSize& frame);

}  // namespace qtk

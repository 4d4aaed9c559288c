// Drawing a position among a group's addresses for the random order: "the
// integer part of count x (rand() / 2^31)", computed in integers, since the
// receivers' processors have no floating-point unit.
#ifndef EPG_MIRROR_DRAW_H
#define EPG_MIRROR_DRAW_H

// 'draw' is what rand() returned (0 to 2^31 - 1); 'count' is 0 or more. The
// result is from 0 to count - 1 (0 when count is 0).
int mirrorDraw(int count, int draw);

#endif

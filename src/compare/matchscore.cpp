#include "compare/matchscore.h"

#include <algorithm>

namespace qvx {

double ScorePercent(int32_t differing, int32_t allowed) {
    if (allowed <= 0 || differing < 0)
        return 0.0;
    return static_cast<double>(differing) / static_cast<double>(allowed) * 100.0;
}

int32_t GroupScore(const TMatchGroup& group) {
    int32_t score = -1;
    for (const TMatch& member : group)
        score = std::max(score, member.Differing);
    return score;
}

} // namespace qvx

/*
 * Supplies two brute-force functions that faster code is tested against. Compare walks two bitmaps
 * of equal size position by position and counts those where any channel differs by more than its
 * tolerance, stopping once the count passes the allowance. Groups works on its own copy of a pair
 * list, starts a group at each entry that still holds both names, and blanks every entry it takes.
 * The two functions share no state.
 */
#pragma once
// Plain, literal versions of the pixel rule and of the sweep-by-sweep grouping. They are slow
// on purpose: every faster implementation must give exactly their answers.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "compare/matchlist.h"
#include "picture/cvtypes.h"

namespace qvx::reference {

// Returns the byte at the given shift: 24 is alpha, 16 red, 8 green and 0 blue, so a pixel with
// red 100 gives 100 at shift 16.
inline int Channel(uint32_t pixel, int shift) {
    return static_cast<int>((pixel >> shift) & 0xFF);
}

// Status code as CVCompare returns it; match is written only for status 0.
inline int32_t Compare(const TCVObject& First, const TCVObject& Second, int32_t allowed,
                       uint8_t alphaTolerance, uint8_t redTolerance, uint8_t greenTolerance,
                       uint8_t blueTolerance, int32_t& match) {
    // A missing image object is checked first, so status 4 wins even when the other bitmap is
    // empty, and match keeps whatever it held.
    if (First.ImageObject == nullptr || Second.ImageObject == nullptr)
        return 4;
    const TBitmap32& b1 = First.ImageObject->Bitmap;
    const TBitmap32& b2 = Second.ImageObject->Bitmap;
    if (b1.Width() == 0 || b1.Height() == 0 || b2.Width() == 0 || b2.Height() == 0)
        return 5;
    // Different sizes share status 5 with empty bitmaps; nothing is scaled.
    if (b1.Width() != b2.Width() || b1.Height() != b2.Height())
        return 5;
    int64_t d = 0;
    for (int y = 0; y < b2.Height(); ++y) {
        for (int x = 0; x < b2.Width(); ++x) {
            const uint32_t p1 = b1.Pixel(x, y);
            const uint32_t p2 = b2.Pixel(x, y);
            bool differs = false;
            // A position counts once, however many channels differ; the chain stops at the first
            // channel past its tolerance.
            if (std::abs(Channel(p1, 24) - Channel(p2, 24)) > alphaTolerance)
                differs = true;
            else if (std::abs(Channel(p1, 16) - Channel(p2, 16)) > redTolerance)
                differs = true;
            else if (std::abs(Channel(p1, 8) - Channel(p2, 8)) > greenTolerance)
                differs = true;
            else if (std::abs(Channel(p1, 0) - Channel(p2, 0)) > blueTolerance)
                differs = true;
            if (differs) {
                ++d;
                // Only a count above allowed ends the scan: with 562 allowed, the 563rd differing
                // position gives match 0, while exactly 562 still matches.
                if (d > allowed) {
                    match = 0;
                    return 0;
                }
            }
        }
    }
    match = -1;
    return 0;
}

// Starts a group at every unused entry and sweeps the whole list until a sweep takes nothing.
inline std::vector<TMatchGroup> Groups(std::vector<TMatchItem> list) {
    const auto used = [](const TMatchItem& item) {
        return item.FileName1.empty() || item.FileName2.empty();
    };
    const auto markUsed = [](TMatchItem& item) {
        item.FileName1.clear();
        item.FileName2.clear();
    };
    const auto has = [](const TMatchGroup& group, const std::string& name) {
        for (const TMatch& member : group) {
            if (member.FileName == name)
                return true;
        }
        return false;
    };
    std::vector<TMatchGroup> groups;
    for (TMatchItem& start : list) {
        if (used(start))
            continue;
        TMatchGroup group{{start.FileName1, start.File1Dimensions},
                          {start.FileName2, start.File2Dimensions}};
        markUsed(start);
        bool merged = true;
        // Sweeps repeat until one takes nothing. A pass also takes entries that reach members
        // added earlier in the same pass, so a chain listed backwards needs one pass per member.
        while (merged) {
            merged = false;
            for (TMatchItem& item : list) {
                if (used(item))
                    continue;
                if (!has(group, item.FileName1) && !has(group, item.FileName2))
                    continue;
                if (!has(group, item.FileName1))
                    group.push_back({item.FileName1, item.File1Dimensions});
                if (!has(group, item.FileName2))
                    group.push_back({item.FileName2, item.File2Dimensions});
                markUsed(item);
                merged = true;
            }
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace qvx::reference

#pragma once
/// Vector kernels of the fast compare stage, picked at run time for the CPU at hand (from plain
/// 128-bit code up to 512-bit registers).

#include <cstddef>
#include <cstdint>

namespace qvx::fastsimd {

/// Summary arrays hold this many blocks per channel, rounded up: a multiple of the widest
/// vector of 16-bit lanes, so the kernels need no tail handling.
inline constexpr int BlockLaneMultiple = 32;

/// How to read one grid of block sums. A picture's summary is Channels rows of Lanes 16-bit
/// sums (one row per channel whose tolerance is below 255); padding blocks hold 0.
struct TGridRule {
    int32_t Lanes = 0;
    int32_t Channels = 0;
    /// Channels rows of Lanes values: block size x tolerance of that row's channel.
    const uint16_t* Thresholds = nullptr;
    uint16_t Divisor[4] = {};    ///< 255 - tolerance, per row
    uint16_t Reciprocal[4] = {}; ///< min(65535, 65536 / Divisor), per row
    bool SameDivisor = false;    ///< every row has the same divisor
};

/// Entries the quarter kernel may read past the end of a row.
inline constexpr int RowPadding = 64;

/// How to test the sums over the four quarters of a picture. Per quarter b and row r,
/// x = max(0, |first - second| - Thresholds[b * 4 + r]) is what the quarter's differing
/// positions must account for, each at most Divisor[r] of it. With one divisor for every row a
/// pair is ruled out when the sum over the quarters of the largest x exceeds Limits[0]
/// (allowed x divisor); otherwise when for any row the sum of x exceeds Limits[r].
struct TQuarterRule {
    int32_t Channels = 0;
    bool SameDivisor = false;
    int32_t Thresholds[16] = {}; ///< quarter pixels x tolerance
    int32_t Limits[4] = {};      ///< allowed x (255 - tolerance), per row
};

/// Writes to out the positions q < count (increasing) of the pairs (own, rows[.][q]) that
/// the quarter sums cannot rule out, and returns how many. rows[b * 4 + r] holds, per position,
/// the sum of row r over quarter b; own the same for the other picture. Reads up to RowPadding
/// entries past count in each row; out must hold count + RowPadding entries. Sums must stay
/// below 2^31.
std::size_t QuarterCandidates(const int32_t* const rows[16], std::size_t count,
                              const int32_t own[16], const TQuarterRule& rule, uint32_t* out);

/// For each k < count, into bounds[k]: the smallest number of differing positions that the
/// block sums of first and seconds[k] + offset allow, summed over the blocks. Per block and row
/// that is ceil((|first - second| - threshold) / divisor), the largest over the rows. Blocks
/// must hold at most 256 pixels.
void GridLowerBounds(const uint16_t* first, const uint16_t* const* seconds, std::size_t offset,
                     std::size_t count, const TGridRule& rule, uint32_t* bounds);

/// The positions among the first count where any byte of the pixel differs by more than the
/// same byte of `tolerances` (0xAARRGGBB). Stops early once the count has passed limit and then
/// returns some value above limit. *read: the positions looked at.
std::size_t CountDifferences(const uint32_t* first, const uint32_t* second, std::size_t count,
                             uint32_t tolerances, std::size_t limit, std::size_t* read);

/// Counts the positions where any byte of the pixel differs by more than the same byte of
/// `tolerances` (0xAARRGGBB) and returns whether the count stays <= allowed (allowed >= 0).
/// Gives up early once the count has passed allowed.
bool PixelsWithinAllowance(const uint32_t* first, const uint32_t* second, std::size_t count,
                           uint32_t tolerances, int64_t allowed);

} // namespace qvx::fastsimd

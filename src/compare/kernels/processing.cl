// Full-matrix compare: work item id compares picture id with the columns StartIndex to
// EndIndex (inclusive) and writes one byte per pair into row id of the N x N matrix.
// A pixel differs when any channel differs by more than its tolerance; a pair matches while
// at most DifferenceTolerance pixels differ. Offsets are 64-bit: N x N passes 2^32 early.

__kernel void qvxckernel(__global const uchar* src, __global uchar* dst, int WorkCount,
                         int ChunkSize, int DifferenceTolerance, uchar ATolerance,
                         uchar RTolerance, uchar GTolerance, uchar BTolerance, int StartIndex,
                         int EndIndex) {
    const ulong id = get_global_id(0);
    const ulong forOffset = id * (ulong)ChunkSize;
    const ulong pixels = (ulong)(ChunkSize / 4);
    // Bytes of a pixel in memory: blue, green, red, alpha.
    const uchar4 tolerance = (uchar4)(BTolerance, GTolerance, RTolerance, ATolerance);
    for (long i = StartIndex; i < WorkCount && i <= EndIndex; ++i) {
        const ulong inOffset = (ulong)i * (ulong)ChunkSize;
        uchar match = 0;
        if (inOffset != forOffset) {
            match = 1;
            int differences = 0;
            for (ulong k = 0; k < pixels; ++k) {
                const uchar4 a = vload4(0, src + inOffset + 4 * k);
                const uchar4 b = vload4(0, src + forOffset + 4 * k);
                if (any(abs_diff(a, b) > tolerance)) {
                    if (++differences > DifferenceTolerance) {
                        match = 0;
                        break;
                    }
                }
            }
        }
        dst[id * (ulong)WorkCount + (ulong)i] = match;
    }
}

// Chunk compare: work item id compares picture id with the columns StartIndex to EndIndex - 1
// and writes one byte per pair into row id of an N x (EndIndex - StartIndex) block. The host
// never passes an EndIndex beyond N. Same pixel rule as the full-matrix kernel.

__kernel void qvxckernel(__global const uchar* src, __global uchar* dst, int ChunkSize,
                         int DifferenceTolerance, uchar ATolerance, uchar RTolerance,
                         uchar GTolerance, uchar BTolerance, int StartIndex, int EndIndex) {
    const ulong id = get_global_id(0);
    const ulong forOffset = id * (ulong)ChunkSize;
    const ulong pixels = (ulong)(ChunkSize / 4);
    const ulong width = (ulong)(EndIndex - StartIndex);
    const uchar4 tolerance = (uchar4)(BTolerance, GTolerance, RTolerance, ATolerance);
    for (long i = StartIndex; i < EndIndex; ++i) {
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
        dst[id * width + (ulong)(i - StartIndex)] = match;
    }
}

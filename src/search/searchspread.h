#pragma once
/// One search run by several processes at once (the ranks of the MPI program), giving exactly
/// the groups one process would: the first process (the leader) walks and lists the files and
/// hands the list out; each process loads its share of it; the compare stage runs as blocks
/// round a ring (compare/blockplan.h), each process holding its own slice and one visiting
/// slice; the leader gathers the pictures' facts, the problems and the matches, then groups and
/// reports as one search does.
///
/// Every process runs TSearch::Run with the same request and a TSearchSpread over the same
/// transport; the calls below come from it in the same order on each. Messages are byte
/// strings between two processes, delivered in order; all processes share one machine
/// architecture (nothing is converted between byte orders or sizes).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compare/blockplan.h"
#include "compare/compareengine.h"
#include "picture/loadthreads.h"
#include "picture/picturetable.h"

namespace qvx {

/// How the processes reach each other.
class TSpreadTransport {
public:
    virtual ~TSpreadTransport() = default;
    virtual int Rank() const = 0;
    virtual int Size() const = 0;
    virtual void Send(int to, const std::vector<uint8_t>& bytes) = 0;
    virtual std::vector<uint8_t> Receive(int from) = 0;
    /// Sends to `to` and receives from `from` together: a ring step in which every process
    /// sends at once cannot wait on itself.
    virtual std::vector<uint8_t> SendReceive(int to, const std::vector<uint8_t>& bytes,
                                             int from) = 0;
};

class TSearchSpread {
public:
    explicit TSearchSpread(TSpreadTransport& transport) : fTransport(transport) {}

    bool Leader() const { return fTransport.Rank() == 0; }
    int Rank() const { return fTransport.Rank(); }
    int Processes() const { return fTransport.Size(); }

    /// The leader hands out its list and where the collection starts; the others take them in
    /// place of walking. An empty list means nothing is searched.
    void ShareFileList(std::vector<std::string>& files, int64_t& collectionFrom);

    /// The table positions this process loads.
    TSliceRange LoadShare(int64_t count) const;

    /// After the load: the leader learns every picture's sizes, every problem (in list order)
    /// and the cache's hits and misses summed; the others send theirs.
    void GatherLoad(TPictureObjects& objects, std::vector<TDecodeProblem>& problems,
                    int64_t& cacheHits, int64_t& cacheMisses);

    /// This process's blocks of the compare stage (job as one process would run it, on the
    /// whole table with only this process's share loaded); each block's pairs are counted
    /// while both slices are here. The leader's matches then hold every pair of the search, in
    /// no set order. done adds up this process's ordered pairs. False when stopped.
    bool Compare(const TPictureObjects& objects, const TCompareJob& job,
                 const std::vector<std::string>& files, TMatchesListHolder& matches,
                 const std::atomic<bool>& stop, std::atomic<int64_t>& done);

    /// The ordered pairs this process's blocks compare: its part of the stage's DoneCount.
    int64_t OwnPairs(int64_t count, int64_t collectionFrom) const;

    /// Bytes this process has sent so far.
    int64_t BytesSent() const { return fBytesSent; }

private:
    void Send(int to, const std::vector<uint8_t>& bytes);

    TSpreadTransport& fTransport;
    int64_t fBytesSent = 0;
};

} // namespace qvx

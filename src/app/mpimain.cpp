// quorvex-mpi: one search spread over the processes of an MPI job (mpirun, srun), giving the
// groups and files of quorvex-cli on the same folder. Every process sees the folders under the
// same paths; the first walks, each loads and compares its share, the first writes.

#include "app/clirun.h"
#include "search/searchspread.h"

#include <QCoreApplication>

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvx {
namespace {

// Messages of any size: the length first, then pieces MPI's int counts can carry.
constexpr int64_t PieceBytes = int64_t{1} << 30;
constexpr int LengthTag = 1;
constexpr int PieceTag = 2;

class TMpiTransport final : public TSpreadTransport {
public:
    TMpiTransport() {
        MPI_Comm_rank(MPI_COMM_WORLD, &fRank);
        MPI_Comm_size(MPI_COMM_WORLD, &fSize);
    }
    int Rank() const override { return fRank; }
    int Size() const override { return fSize; }

    void Send(int to, const std::vector<uint8_t>& bytes) override {
        uint64_t length = bytes.size();
        MPI_Send(&length, 1, MPI_UINT64_T, to, LengthTag, MPI_COMM_WORLD);
        for (uint64_t at = 0; at < length; at += PieceBytes)
            MPI_Send(bytes.data() + at, PieceOf(length, at), MPI_BYTE, to, PieceTag,
                     MPI_COMM_WORLD);
    }

    std::vector<uint8_t> Receive(int from) override {
        uint64_t length = 0;
        MPI_Recv(&length, 1, MPI_UINT64_T, from, LengthTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        std::vector<uint8_t> bytes(length);
        for (uint64_t at = 0; at < length; at += PieceBytes)
            MPI_Recv(bytes.data() + at, PieceOf(length, at), MPI_BYTE, from, PieceTag,
                     MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        return bytes;
    }

    std::vector<uint8_t> SendReceive(int to, const std::vector<uint8_t>& bytes, int from) override {
        // Tests: this process fails at its first step round the ring, part way through the job.
        if (const char* rank = std::getenv("QUORVEX_MPI_TEST_FAIL_RANK");
            rank && std::atoi(rank) == fRank)
            throw std::runtime_error("failing on purpose (QUORVEX_MPI_TEST_FAIL_RANK)");
        // Sent without waiting, so every process of a ring can send and receive at once.
        std::vector<MPI_Request> requests;
        uint64_t length = bytes.size();
        requests.emplace_back();
        MPI_Isend(&length, 1, MPI_UINT64_T, to, LengthTag, MPI_COMM_WORLD, &requests.back());
        for (uint64_t at = 0; at < length; at += PieceBytes) {
            requests.emplace_back();
            MPI_Isend(bytes.data() + at, PieceOf(length, at), MPI_BYTE, to, PieceTag,
                      MPI_COMM_WORLD, &requests.back());
        }
        std::vector<uint8_t> received = Receive(from);
        MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
        return received;
    }

private:
    static int PieceOf(uint64_t length, uint64_t at) {
        return static_cast<int>(std::min<uint64_t>(PieceBytes, length - at));
    }

    int fRank = 0;
    int fSize = 1;
};

} // namespace
} // namespace qvx

int main(int argc, char* argv[]) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The search calls MPI from its main thread and from the thread that runs the compare,
    // never from both at once.
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided) != MPI_SUCCESS) {
        std::fprintf(stderr, "quorvex-mpi: MPI could not start.\n");
        return 2;
    }
    if (provided < MPI_THREAD_SERIALIZED) {
        std::fprintf(stderr, "quorvex-mpi: this MPI library cannot be called from two threads "
                             "in turn.\n");
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
    int code = 0;
    {
        QCoreApplication app(argc, argv);
        qvx::SetUpCliProcess();
        qvx::TMpiTransport transport;
        qvx::TSearchSpread spread(transport);
        code = qvx::RunCliSearch(arguments, {"quorvex-mpi", &spread});
        if (std::getenv("QUORVEX_STAGE_TIMES")) {
            std::fprintf(stderr, "process %d: %lld bytes sent\n", transport.Rank(),
                         static_cast<long long>(spread.BytesSent()));
            std::fflush(stderr);
        }
    }
    // Every process parses the same options, so a refused option ends all of them alike. A
    // process that failed or was stopped part way ends the job: the others may be waiting for
    // it in the middle of the ring.
    if (code != 0 && code != 1)
        MPI_Abort(MPI_COMM_WORLD, code);
    MPI_Finalize();
    return code;
}

/*
 * Runs one compare job on an OpenCL device. Each picture's compare bitmap goes into a fixed-size
 * slot of one host buffer that the device reads, a kernel marks each matching pair with a nonzero
 * byte, and the host turns those bytes into entries of the job's match list. Start resets the job
 * counters and starts a worker that builds a TRun, which creates context, queue, source buffer,
 * program and kernel in that order and releases them in reverse. Full-matrix mode reads one N-by-N
 * byte matrix after all launches; when that matrix cannot be allocated the run falls back to
 * chunks, where each launch covers a range of columns and a result thread scans each block while
 * the next launch runs. A failure truncates the match list back to where the run began and leaves
 * a message in FError.
 */
#include "compare/openclcompare.h"

#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/bytesize.h"
#include "platform/system.h"
#include "platform/workers.h"

namespace qvx {

namespace {

// The failure of one OpenCL call, carried to the end of the run.
struct TOpenCLFailure {
    // Name of the cl function whose status was not CL_SUCCESS, used in the message.
    std::string Call;
    cl_int Code = CL_SUCCESS;
    std::string Detail; // the build log's first lines, for a failed build
};

// Codes after which a failed result-matrix buffer sends the run to chunk mode instead of ending
// it.
bool IsAllocationFailure(cl_int code) {
    return code == CL_MEM_OBJECT_ALLOCATION_FAILURE || code == CL_OUT_OF_RESOURCES ||
           code == CL_OUT_OF_HOST_MEMORY || code == CL_INVALID_BUFFER_SIZE;
}

// Name for a known status code; nullptr for any other, so OpenCLErrorText then prints only the
// number.
const char* ErrorName(int32_t code) {
    switch (code) {
    case CL_DEVICE_NOT_FOUND:
        return "CL_DEVICE_NOT_FOUND";
    case CL_DEVICE_NOT_AVAILABLE:
        return "CL_DEVICE_NOT_AVAILABLE";
    case CL_COMPILER_NOT_AVAILABLE:
        return "CL_COMPILER_NOT_AVAILABLE";
    case CL_MEM_OBJECT_ALLOCATION_FAILURE:
        return "CL_MEM_OBJECT_ALLOCATION_FAILURE";
    case CL_OUT_OF_RESOURCES:
        return "CL_OUT_OF_RESOURCES";
    case CL_OUT_OF_HOST_MEMORY:
        return "CL_OUT_OF_HOST_MEMORY";
    case CL_BUILD_PROGRAM_FAILURE:
        return "CL_BUILD_PROGRAM_FAILURE";
    case CL_INVALID_VALUE:
        return "CL_INVALID_VALUE";
    case CL_INVALID_DEVICE:
        return "CL_INVALID_DEVICE";
    case CL_INVALID_CONTEXT:
        return "CL_INVALID_CONTEXT";
    case CL_INVALID_COMMAND_QUEUE:
        return "CL_INVALID_COMMAND_QUEUE";
    case CL_INVALID_HOST_PTR:
        return "CL_INVALID_HOST_PTR";
    case CL_INVALID_MEM_OBJECT:
        return "CL_INVALID_MEM_OBJECT";
    case CL_INVALID_BUILD_OPTIONS:
        return "CL_INVALID_BUILD_OPTIONS";
    case CL_INVALID_PROGRAM:
        return "CL_INVALID_PROGRAM";
    case CL_INVALID_PROGRAM_EXECUTABLE:
        return "CL_INVALID_PROGRAM_EXECUTABLE";
    case CL_INVALID_KERNEL_NAME:
        return "CL_INVALID_KERNEL_NAME";
    case CL_INVALID_KERNEL:
        return "CL_INVALID_KERNEL";
    case CL_INVALID_ARG_INDEX:
        return "CL_INVALID_ARG_INDEX";
    case CL_INVALID_ARG_VALUE:
        return "CL_INVALID_ARG_VALUE";
    case CL_INVALID_ARG_SIZE:
        return "CL_INVALID_ARG_SIZE";
    case CL_INVALID_KERNEL_ARGS:
        return "CL_INVALID_KERNEL_ARGS";
    case CL_INVALID_WORK_DIMENSION:
        return "CL_INVALID_WORK_DIMENSION";
    case CL_INVALID_WORK_GROUP_SIZE:
        return "CL_INVALID_WORK_GROUP_SIZE";
    case CL_INVALID_GLOBAL_WORK_SIZE:
        return "CL_INVALID_GLOBAL_WORK_SIZE";
    case CL_INVALID_EVENT_WAIT_LIST:
        return "CL_INVALID_EVENT_WAIT_LIST";
    case CL_INVALID_OPERATION:
        return "CL_INVALID_OPERATION";
    case CL_INVALID_BUFFER_SIZE:
        return "CL_INVALID_BUFFER_SIZE";
    case CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST:
        return "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST";
    default:
        return nullptr;
    }
}

// Slots of the job's pictures: the caller's buffer, or one filled here from the bitmaps.
struct TSlots {
    // Either Options.PixelBuffer or Own's memory; the source buffer uses it as its host memory, so
    // it must live until Source is released.
    uint8_t* Data = nullptr;
    uint64_t Size = 0;
    // Stays empty when the caller's buffer is used.
    TLargeBlock Own;
};

// One block of the chunk mode, N rows by the chunk's columns, handed to the result thread.
struct TOpenCLResultProcessThreadParameters {
    int64_t SearchForCount = 0; // rows: every picture
    int64_t SearchInCount = 0;  // columns of the chunk
    int64_t StartIndex = 0;     // picture of the first column
    // Row-major, with SearchForCount rows of SearchInCount bytes; a nonzero byte r*SearchInCount+j
    // marks a match between picture r and picture StartIndex+j.
    std::vector<uint8_t> Output;
};

// The one result thread of the chunk mode, fed by the device thread through a short queue, so
// that scanning a block overlaps the next launch while memory stays at a few blocks.
class TOpenCLResultProcessThread {
public:
    using TBlock = TOpenCLResultProcessThreadParameters;
    using TScan = std::function<void(const TBlock&)>;

    // A depth of 0 is raised to 1 so that Push can ever find room.
    TOpenCLResultProcessThread(size_t depth, bool idlePriority, TScan scan)
        : fDepth(std::max<size_t>(depth, 1)), fScan(std::move(scan)),
          fThread([this, idlePriority] { Loop(idlePriority); }) {}
    ~TOpenCLResultProcessThread() { Finish(); }
    TOpenCLResultProcessThread(const TOpenCLResultProcessThread&) = delete;
    TOpenCLResultProcessThread& operator=(const TOpenCLResultProcessThread&) = delete;

    // Waits while the queue is full; false when the scanner has given up.
    bool Push(TBlock block) {
        std::unique_lock<std::mutex> lock(fLock);
        // Also wakes on failure, so a blocked device thread never waits on a scanner that has
        // stopped taking blocks.
        fRoom.wait(lock, [this] { return fQueue.size() < fDepth || fFailed; });
        if (fFailed)
            return false;
        fQueue.push_back(std::move(block));
        fWork.notify_one();
        return true;
    }
    // Scans what is queued, then ends the thread. Rethrows what ended the scanner.
    void Finish() {
        {
            const std::lock_guard<std::mutex> lock(fLock);
            // Set under the lock so that Loop cannot miss it between its test and its wait.
            fClosed = true;
        }
        fWork.notify_one();
        // The joinable test makes a second Finish, such as the one from the destructor, do
        // nothing.
        if (fThread.joinable())
            fThread.join();
    }
    // Call only after Finish, because fFailure is written by the result thread.
    void RethrowFailure() {
        if (fFailure)
            std::rethrow_exception(fFailure);
    }

private:
    void Loop(bool idlePriority) {
        if (idlePriority)
            LowerThreadToIdlePriority();
        for (;;) {
            TBlock block;
            {
                std::unique_lock<std::mutex> lock(fLock);
                // Once closed, the thread still drains the queue; it returns only when the queue
                // is both closed and empty.
                fWork.wait(lock, [this] { return !fQueue.empty() || fClosed; });
                if (fQueue.empty())
                    return;
                block = std::move(fQueue.front());
                fQueue.pop_front();
            }
            // Room opens as soon as a block leaves the queue, before it is scanned, so at most
            // fDepth blocks wait while one more is being scanned.
            fRoom.notify_one();
            try {
                fScan(block);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(fLock);
                fFailure = std::current_exception();
                fFailed = true;
                fQueue.clear();
                fRoom.notify_all();
                return;
            }
        }
    }

    const size_t fDepth;
    TScan fScan;
    std::mutex fLock;
    std::condition_variable fWork;
    std::condition_variable fRoom;
    std::deque<TBlock> fQueue;
    bool fClosed = false;
    bool fFailed = false;
    std::exception_ptr fFailure;
    std::thread fThread; // last: starts once everything above is set
};

} // namespace

int64_t FullMatrixBatchWidth(int64_t n, int64_t budget) {
    // A width of zero tells TakeFullMatrix that the full matrix is not an option.
    if (n <= 0)
        return 0;
    if (n > std::numeric_limits<int32_t>::max())
        return 0;
    // Columns per launch when each column costs n*n bytes of budget: n = 1000 with a budget of
    // 500,000,000 gives 500, and a budget below n*n gives 0.
    return std::min(budget / (n * n), n);
}

int64_t ChunkWidth(int64_t n, int64_t budget) {
    if (n <= 0)
        return 0;
    // When n is above the int32 range, budget + 1 is used as the divisor so that the quotient is 0
    // and the clamp yields 1.
    const int64_t square = n > std::numeric_limits<int32_t>::max() ? budget + 1 : n * n;
    // Half the budget divided by n*n, at least one column and at most all of them: n = 1000 with a
    // budget of 1,000,000,000 gives 500.
    return std::clamp<int64_t>(budget / square / 2, 1, n);
}

std::string OpenCLErrorText(const std::string& call, int32_t code) {
    // ("clFinish", -5) gives "clFinish failed with OpenCL error -5 (CL_OUT_OF_RESOURCES)."
    std::string text = call + " failed with OpenCL error " + std::to_string(code);
    if (const char* name = ErrorName(code))
        text += std::string(" (") + name + ")";
    return text + ".";
}

std::string OpenCLKernelSource(TOpenCLMode mode) {
    // The kernel text comes from Qt resources, one per mode; an unreadable resource yields an
    // empty string, which Build reports as an error.
    QFile file(mode == TOpenCLMode::FullMatrix ? QStringLiteral(":/kernels/PROCESSING")
                                               : QStringLiteral(":/kernels/PROCESSINGCHUNKS"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// --- one run on the device thread ------------------------------------------------------------

struct TOpenCLCompareEngine::TRun {
    TOpenCLCompareEngine& Engine;
    const TOpenCLCompareOptions& Options;
    const TCompareJob& Job;
    // Bound when the run is built, but the table is valid only while OpenCLPresent holds, which
    // Execute checks before the first call.
    const TOpenCLApi& Cl = OpenCL();
    int64_t N = 0;
    int64_t SlotBytes = 0;
    // A picture with 0 here still occupies a slot, but its rows and columns never become matches.
    std::vector<uint8_t> Loaded; // 1 for a picture whose slot holds its compare bitmap
    TSlots Slots;

    cl_context Context = nullptr;
    cl_command_queue Queue = nullptr;
    cl_mem Source = nullptr;
    cl_mem Result = nullptr;
    cl_program Program = nullptr;
    cl_kernel Kernel = nullptr;

    TRun(TOpenCLCompareEngine& engine, const TCompareJob& job)
        : Engine(engine), Options(engine.FOptions), Job(job) {}

    // Released in the order kernel, program, result, source, queue, context; first the queue
    // is drained, so that no launch left behind by a failure still reads the slots.
    ~TRun() {
        if (Queue)
            (void)Cl.Finish(Queue);
        if (Kernel)
            Cl.ReleaseKernel(Kernel);
        if (Program)
            Cl.ReleaseProgram(Program);
        ReleaseResult();
        if (Source)
            Cl.ReleaseMemObject(Source);
        if (Queue)
            Cl.ReleaseCommandQueue(Queue);
        if (Context)
            Cl.ReleaseContext(Context);
    }
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    // Set to null so that the destructor does not release again a buffer already released after
    // read-back.
    void ReleaseResult() {
        if (Result)
            Cl.ReleaseMemObject(Result);
        Result = nullptr;
    }

    // A relaxed load is enough because the flag is only polled between launches and between rows.
    bool StopRequested() const { return Engine.FStopRequested.load(std::memory_order_relaxed); }

    // When Options.FailCall is set, it receives the call's name before the real call and can force
    // a failure by returning a nonzero code, which is thrown as if the driver had returned it.
    void Injected(const char* call) const {
        if (Options.FailCall) {
            if (const int32_t code = Options.FailCall(call))
                throw TOpenCLFailure{call, code, {}};
        }
    }
    void Check(const char* call, cl_int status) const {
        if (status != CL_SUCCESS)
            throw TOpenCLFailure{call, status, {}};
    }
    template <typename T, typename Create> T Make(const char* call, Create create) const {
        Injected(call);
        cl_int status = CL_SUCCESS;
        T object = create(&status);
        // A null object with a success status becomes CL_INVALID_VALUE, so a handle stored from
        // Make is never null.
        if (status == CL_SUCCESS && object == nullptr)
            status = CL_INVALID_VALUE;
        Check(call, status);
        return object;
    }
    template <typename T> void SetArg(cl_uint index, const T& value) const {
        Injected("clSetKernelArg");
        Check("clSetKernelArg", Cl.SetKernelArg(Kernel, index, sizeof(T), &value));
    }

    void Execute() {
        const auto& pictures = Job.PictureObjects;
        N = static_cast<int64_t>(pictures.size());
        // Returns before the library and device checks, so an empty job succeeds without OpenCL.
        if (N == 0)
            return; // nothing to compare, nothing to set up
        if (!OpenCLPresent())
            throw std::runtime_error("The OpenCL library is not loaded.");
        if (Options.Device == nullptr)
            throw std::runtime_error("No OpenCL device is selected.");
        const TCompareParameters& p = Job.Parameters;
        if (p.ResampleX < 1 || p.ResampleY < 1)
            throw std::runtime_error("The compare size is empty.");
        // Four bytes per pixel: a compare size of 32 by 32 gives 4096 bytes per slot.
        SlotBytes = int64_t{p.ResampleX} * p.ResampleY * 4;
        // Both values reach the kernel as cl_int arguments, so each must fit in 32 bits.
        if (SlotBytes > std::numeric_limits<int32_t>::max() ||
            N > std::numeric_limits<int32_t>::max())
            throw std::runtime_error("Too many pictures or too large a compare size for OpenCL.");

        Loaded.assign(static_cast<size_t>(N), 0);
        for (int64_t i = 0; i < N; ++i) {
            const TCVObject& object = pictures[static_cast<size_t>(i)];
            const TBitmap32* bitmap = object.ImageObject ? &object.ImageObject->Bitmap : nullptr;
            // Only a bitmap of exactly the compare size counts as loaded; any other is skipped,
            // not resampled.
            Loaded[static_cast<size_t>(i)] =
                bitmap && bitmap->Width() == p.ResampleX && bitmap->Height() == p.ResampleY;
        }
        // Slots must be ready before the source buffer is made, because CL_MEM_USE_HOST_PTR makes
        // Slots.Data the buffer's storage.
        PrepareSlots();

        Context = Make<cl_context>("clCreateContext", [&](cl_int* status) {
            return Cl.CreateContext(nullptr, 1, &Options.Device, nullptr, nullptr, status);
        });
        Queue = Make<cl_command_queue>("clCreateCommandQueue", [&](cl_int* status) {
            return Cl.CreateCommandQueue(Context, Options.Device, 0, status);
        });
        Source = Make<cl_mem>("clCreateBuffer", [&](cl_int* status) {
            return Cl.CreateBuffer(Context, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR,
                                   static_cast<size_t>(Slots.Size), Slots.Data, status);
        });

        TLargeBlock matrix;
        TOpenCLMode mode = Options.Mode;
        if (mode == TOpenCLMode::FullMatrix && !TakeFullMatrix(matrix))
            mode = TOpenCLMode::Chunks;
        // Records the mode actually used, which differs from Options.Mode after a fallback.
        Engine.FModeUsed = mode;
        Build(mode);
        if (mode == TOpenCLMode::FullMatrix)
            RunFullMatrix(matrix);
        else
            RunChunks();
    }

    void PrepareSlots() {
        const uint64_t needed = static_cast<uint64_t>(N) * static_cast<uint64_t>(SlotBytes);
        // The caller's buffer is taken as already filled: nothing is copied into it, and only its
        // first needed bytes are used.
        if (Options.PixelBuffer) {
            if (Options.PixelBufferSize < needed)
                throw std::runtime_error("The pixel buffer is smaller than the pictures need.");
            Slots.Data = Options.PixelBuffer;
            Slots.Size = needed;
            return;
        }
        Slots.Own = AllocateLargeBlock(needed);
        if (!Slots.Own)
            throw std::bad_alloc();
        Slots.Data = Slots.Own.Data();
        Slots.Size = needed;
        for (int64_t i = 0; i < N; ++i) {
            if (Loaded[static_cast<size_t>(i)]) {
                const TBitmap32& bitmap =
                    Job.PictureObjects[static_cast<size_t>(i)].ImageObject->Bitmap;
                // Slot i starts at i * SlotBytes; the slots of pictures that are not loaded keep
                // whatever the allocation held.
                std::memcpy(Slots.Data + i * SlotBytes, bitmap.Bits(),
                            static_cast<size_t>(SlotBytes));
            }
        }
    }

    // Gets the host and device matrix of the full-matrix mode; false (after a notice) when
    // either cannot be had, and the run goes on in chunks.
    bool TakeFullMatrix(TLargeBlock& matrix) {
        const uint64_t bytes = static_cast<uint64_t>(N) * static_cast<uint64_t>(N);
        // A limit of 0 means none was set: the device's largest single allocation is used, and
        // when that cannot be read no limit applies.
        uint64_t limit = Options.MaxMatrixBytes;
        if (limit == 0) {
            cl_ulong deviceLimit = 0;
            if (Cl.GetDeviceInfo(Options.Device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof(deviceLimit),
                                 &deviceLimit, nullptr) == CL_SUCCESS &&
                deviceLimit > 0)
                limit = deviceLimit;
            else
                limit = std::numeric_limits<uint64_t>::max();
        }
        // The host block and the device buffer are each N*N bytes, so 10,000 pictures need
        // 100,000,000 bytes of each.
        bool fits = FullMatrixBatchWidth(N, Options.WidthBudget) > 0 && bytes <= limit;
        if (fits) {
            matrix = AllocateLargeBlock(bytes);
            fits = static_cast<bool>(matrix);
        }
        if (fits) {
            try {
                Result = Make<cl_mem>("clCreateBuffer", [&](cl_int* status) {
                    return Cl.CreateBuffer(Context, CL_MEM_WRITE_ONLY, static_cast<size_t>(bytes),
                                           nullptr, status);
                });
            } catch (const TOpenCLFailure& failure) {
                // Only allocation-type failures fall back to chunks; any other failure ends the
                // run.
                if (!IsAllocationFailure(failure.Code))
                    throw;
                fits = false;
            }
        }
        if (fits)
            return true;
        // Frees a host block that was allocated before the device buffer failed.
        matrix.Reset();
        const QString size = FormatByteSize(static_cast<int64_t>(
            std::min<uint64_t>(bytes, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))));
        Engine.Notice(QStringLiteral("The OpenCL result matrix for %1 pictures (%2) does not fit "
                                     "in memory; comparing in low memory mode instead.")
                          .arg(N)
                          .arg(size.trimmed())
                          .toStdString());
        return false;
    }

    void Build(TOpenCLMode mode) {
        const std::string source = OpenCLKernelSource(mode);
        if (source.empty())
            throw std::runtime_error("The OpenCL kernel source is missing from the program.");
        const char* text = source.c_str();
        Program = Make<cl_program>("clCreateProgramWithSource", [&](cl_int* status) {
            return Cl.CreateProgramWithSource(Context, 1, &text, nullptr, status);
        });
        Injected("clBuildProgram");
        // Not passed through Check, so that a failed build can carry the build log as Detail.
        const cl_int built =
            Cl.BuildProgram(Program, 1, &Options.Device, nullptr, nullptr, nullptr);
        if (built != CL_SUCCESS)
            throw TOpenCLFailure{"clBuildProgram", built, BuildLog()};
        Kernel = Make<cl_kernel>("clCreateKernel", [&](cl_int* status) {
            return Cl.CreateKernel(Program, "qvxckernel", status);
        });
        // Argument 0 is the slot buffer in both modes; each mode sets the remaining arguments
        // itself.
        SetArg(0, Source);
    }

    std::string BuildLog() const {
        size_t size = 0;
        // A size of 1 or less means the log holds only the terminating NUL.
        if (Cl.GetProgramBuildInfo(Program, Options.Device, CL_PROGRAM_BUILD_LOG, 0, nullptr,
                                   &size) != CL_SUCCESS ||
            size <= 1)
            return {};
        std::string log(size, '\0');
        if (Cl.GetProgramBuildInfo(Program, Options.Device, CL_PROGRAM_BUILD_LOG, size, log.data(),
                                   nullptr) != CL_SUCCESS)
            return {};
        // The log is cut at its first NUL and at 600 characters.
        log.resize(std::min<size_t>(std::strlen(log.c_str()), 600));
        return log;
    }

    void Launch() {
        // BeforeLaunch receives the number of launches finished so far.
        if (Options.BeforeLaunch)
            Options.BeforeLaunch(Engine.FLaunches);
        // One work item per picture.
        const size_t global = static_cast<size_t>(N);
        Injected("clEnqueueNDRangeKernel");
        Check("clEnqueueNDRangeKernel", Cl.EnqueueNDRangeKernel(Queue, Kernel, 1, nullptr, &global,
                                                                nullptr, 0, nullptr, nullptr));
        Injected("clFinish");
        // Each launch waits until the device is done, so launches never overlap and FLaunches
        // counts only finished ones.
        Check("clFinish", Cl.Finish(Queue));
        ++Engine.FLaunches;
    }

    void ReadBack(cl_mem buffer, size_t bytes, void* target) {
        Injected("clEnqueueReadBuffer");
        // The read blocks, and the clFinish after it also reports errors from work queued earlier.
        Check("clEnqueueReadBuffer",
              Cl.EnqueueReadBuffer(Queue, buffer, CL_TRUE, 0, bytes, target, 0, nullptr, nullptr));
        Injected("clFinish");
        Check("clFinish", Cl.Finish(Queue));
    }

    // Six arguments starting at first: slot size, allowed differing pixels, then the alpha, red,
    // green and blue tolerances, each narrowed to a byte.
    void SetRuleArgs(cl_uint first) const {
        const TCompareParameters& p = Job.Parameters;
        SetArg(first, static_cast<cl_int>(SlotBytes));
        SetArg(first + 1, static_cast<cl_int>(p.AllowedDifferentPixels));
        SetArg(first + 2, static_cast<cl_uchar>(p.AlphaTolerance));
        SetArg(first + 3, static_cast<cl_uchar>(p.RedTolerance));
        SetArg(first + 4, static_cast<cl_uchar>(p.GreenTolerance));
        SetArg(first + 5, static_cast<cl_uchar>(p.BlueTolerance));
    }

    void ColumnsDone(int64_t columns) {
        // exchange returns the columns reported before, so only newly finished columns are added,
        // each worth N - 1 compares: with N = 100, going from 0 to 50 columns adds 4950.
        const int64_t before = Engine.FColumnsDone.exchange(columns);
        Job.Counters->DoneCount.fetch_add((columns - before) * (N - 1));
    }

    void AddMatch(int64_t row, int64_t column) const {
        // The device compares every pair; two collection pictures never make one.
        if (Job.InCollection(row) && Job.InCollection(column))
            return;
        const TCVObject& first = Job.PictureObjects[static_cast<size_t>(row)];
        const TCVObject& second = Job.PictureObjects[static_cast<size_t>(column)];
        // A missing file name becomes an empty string view.
        Job.Matches->Add(first.FileName ? std::string_view(first.FileName) : std::string_view(),
                         second.FileName ? std::string_view(second.FileName) : std::string_view(),
                         first.OriginalDimensions, second.OriginalDimensions);
    }

    // Batches of B + 1 columns, each starting at the last column of the one before.
    void RunFullMatrix(TLargeBlock& matrix) {
        // Argument layout in this mode: 0 slots, 1 matrix, 2 N, 3 to 8 rules, 9 first column, 10
        // end column.
        const int64_t width = FullMatrixBatchWidth(N, Options.WidthBudget);
        SetArg(1, Result);
        int64_t start = 0;
        int64_t done = 0;
        do {
            // Stopping here happens before any read-back, so a stopped run adds no matches.
            if (StopRequested())
                return; // nothing half-computed is read
            // Each launch covers columns [start, end): with N = 10 and a width of 4, the launches
            // cover 0-4, 4-8 and 8-10, then done reaches 10 and the loop ends.
            const int64_t end = std::min(start + width, N);
            SetArg(2, static_cast<cl_int>(N));
            SetRuleArgs(3);
            SetArg(9, static_cast<cl_int>(start));
            SetArg(10, static_cast<cl_int>(end));
            Launch();
            done = std::min(done + width, N);
            start += width;
            ColumnsDone(done);
        } while (start <= N && done < N);

        ReadBack(Result, static_cast<size_t>(matrix.Size()), matrix.Data());
        // Released right after read-back, so device memory is freed before the host scan.
        ReleaseResult();
        const uint8_t* bytes = matrix.Data();
        // A stop request ends the scan between rows, and the matches found so far stay.
        for (int64_t r = 0; r < N && !StopRequested(); ++r) {
            if (!Loaded[static_cast<size_t>(r)])
                continue;
            const uint8_t* row = bytes + r * N;
            for (int64_t c = 0; c < N; ++c) {
                if (row[c] != 0 && Loaded[static_cast<size_t>(c)])
                    AddMatch(r, c);
            }
        }
    }

    void RunChunks() {
        // The result buffer holds one chunk, width * N bytes, and every launch reuses it.
        const int64_t width = ChunkWidth(N, Options.WidthBudget);
        Result = Make<cl_mem>("clCreateBuffer", [&](cl_int* status) {
            return Cl.CreateBuffer(Context, CL_MEM_WRITE_ONLY,
                                   static_cast<size_t>(width) * static_cast<size_t>(N), nullptr,
                                   status);
        });
        SetArg(1, Result);
        // Argument layout in this mode: 0 slots, 1 result, 2 to 7 rules, 8 first column, 9 end
        // column.
        SetRuleArgs(2);

        TOpenCLResultProcessThread scanner(
            static_cast<size_t>(std::max(Options.QueuedBlocks, 1)),
            Job.WorkerPriority() == TWorkPriority::Idle, // a low device thread's nice is inherited
            [this](const TOpenCLResultProcessThreadParameters& block) {
                // Runs on the result thread, reading Loaded and adding to the job's list while the
                // device thread launches the next chunk.
                for (int64_t r = 0; r < block.SearchForCount && !StopRequested(); ++r) {
                    if (!Loaded[static_cast<size_t>(r)])
                        continue;
                    const uint8_t* row = block.Output.data() + r * block.SearchInCount;
                    for (int64_t j = 0; j < block.SearchInCount; ++j) {
                        if (row[j] != 0 && Loaded[static_cast<size_t>(block.StartIndex + j)])
                            AddMatch(r, block.StartIndex + j);
                    }
                }
            });
        int64_t start = 0;
        // A stop ends the launches; blocks already queued still reach the scanner, which checks
        // the stop flag on each row.
        while (start < N && !StopRequested()) {
            const int64_t end = std::min(start + width, N);
            SetArg(8, static_cast<cl_int>(start));
            SetArg(9, static_cast<cl_int>(end));
            Launch();
            TOpenCLResultProcessThreadParameters block;
            block.SearchForCount = N;
            block.SearchInCount = end - start;
            block.StartIndex = start;
            // Each block gets its own buffer, so the next launch can overwrite the result buffer
            // while this block waits in the queue.
            block.Output.assign(static_cast<size_t>(block.SearchInCount * N), 0);
            ReadBack(Result, block.Output.size(), block.Output.data());
            // False means the scanner failed; the loop ends and the scanner's exception is
            // rethrown below.
            if (!scanner.Push(std::move(block)))
                break;
            start = end;
            ColumnsDone(start);
        }
        // Finish must come before RethrowFailure, because the failure is recorded on the result
        // thread.
        scanner.Finish();
        scanner.RethrowFailure();
    }
};

// --- the engine ------------------------------------------------------------------------------

TOpenCLCompareEngine::TOpenCLCompareEngine(const TOpenCLCompareOptions& options)
    : FOptions(options) {}

TOpenCLCompareEngine::~TOpenCLCompareEngine() {
    Terminate();
}

void TOpenCLCompareEngine::Start(const TCompareJob& job) {
    // The run writes to both, so a job without them is refused before any thread starts.
    if (job.Counters == nullptr || job.Matches == nullptr)
        throw std::invalid_argument("compare job without counters or match list");
    if (job.CrossPairsOnly)
        throw std::invalid_argument("the OpenCL compare has no blocks of cross pairs");
    // Ends any earlier run before its state is overwritten.
    Terminate();
    FJob = job;
    FStopRequested.store(false);
    FColumnsDone.store(0);
    FModeUsed = FOptions.Mode;
    FLaunches = 0;
    FError.clear();
    TCompareCounters& counters = *job.Counters;
    // The counters are reset before the worker starts, so any reading taken after Start belongs to
    // this run.
    counters.NextCompareIndex.store(-1);
    counters.DoneCount.store(0);
    counters.RunningCompareThreads.store(0);
    FThread = StartCountedWorker(counters.RunningCompareThreads, job.WorkerPriority(),
                                 [this] { RunOnDevice(); });
}

void TOpenCLCompareEngine::RequestStop() {
    // Only sets the flag; the run sees it between launches and between scanned rows, and Wait
    // shows when it has ended.
    FStopRequested.store(true, std::memory_order_relaxed);
}

void TOpenCLCompareEngine::Wait() {
    if (FThread.joinable())
        FThread.join();
}

std::vector<std::string> TOpenCLCompareEngine::TakeNotices() {
    const std::lock_guard<std::mutex> lock(FNoticeLock);
    // Hands over all notices and leaves the list empty, under the same lock that Notice takes on
    // the device thread.
    return std::exchange(FNotices, {});
}

void TOpenCLCompareEngine::Notice(std::string text) {
    const std::lock_guard<std::mutex> lock(FNoticeLock);
    FNotices.push_back(std::move(text));
}

void TOpenCLCompareEngine::RunOnDevice() {
    // The match count before the run, the point that Truncate returns to after a failure.
    const uint64_t before = FJob.Matches->Count();
    try {
        // TRun's destructor runs before any catch below, so by then the queue is drained, the
        // result thread joined and the device objects released.
        TRun run(*this, FJob);
        run.Execute();
        // On success the matches stay and FError stays empty.
        return;
    } catch (const TOpenCLFailure& failure) {
        // For example "clBuildProgram failed with OpenCL error -11 (CL_BUILD_PROGRAM_FAILURE).",
        // followed on the next line by the start of the build log.
        FError = OpenCLErrorText(failure.Call, failure.Code);
        if (!failure.Detail.empty())
            FError += "\n" + failure.Detail;
    } catch (const std::bad_alloc&) {
        FError = "Not enough memory for the OpenCL compare.";
    } catch (const std::exception& error) {
        FError = error.what();
    } catch (...) {
        FError = "The OpenCL compare failed.";
    }
    // Every producer of this run has ended: take its matches back, a failed run adds none.
    FJob.Matches->Truncate(before);
}

} // namespace qvx

/*
 * Loads the OpenCL ICD loader at run time into one process-wide table of entry points and lists
 * the platforms and devices it offers. LoadOpenCLLibrary fills the table and the present flag, and
 * every other function checks that flag first, so loading must come before any listing; while the
 * flag is false every list comes back empty. ListPlatforms and ListDevices ask the driver in two
 * passes, first the count and then the ids. ListAllOpenCLDevices flattens platforms and devices
 * into positions. ChooseOpenCLDevice and FindOpenCLDevice pick one device by position, by name or
 * by the highest clock.
 */
#include "compare/openclbinding.h"

#include "platform/system.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace qvx {

namespace {

// Created on first use, so loading does not depend on the order in which static objects start.
TDynamicLibrary& Library() {
    static TDynamicLibrary library;
    return library;
}

// The bound entry points and whether all of them bound; each load resets both together, and they
// are read without a lock.
TOpenCLApi gApi;
bool gPresent = false;

// The symbol's address is cast to the exact pointer type of the matching cl function; a missing
// name leaves the slot null and reports false.
template <typename F> bool Bind(F& slot, const char* name) {
    slot = reinterpret_cast<F>(Library().Symbol(name));
    return slot != nullptr;
}

template <typename Object, typename Query>
std::string InfoString(Query query, Object object, cl_uint param) {
    // The first call asks only for the size, which includes the terminating NUL; a size of 0 gives
    // an empty string.
    size_t size = 0;
    if (query(object, param, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return {};
    std::string text(size, '\0');
    if (query(object, param, size, text.data(), nullptr) != CL_SUCCESS)
        return {};
    // Trailing NULs are cut so the name compares and prints like a normal string.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

} // namespace

bool LoadOpenCLLibrary(const char* libraryName) {
    // State is cleared before loading, so a failed reload leaves the binding absent rather than
    // holding entry points from an earlier library.
    gPresent = false;
    gApi = TOpenCLApi{};
    if (!Library().Load(libraryName))
        return false;
    bool ok = true;
    // &= still calls Bind for every name after a failure, so the whole table is filled before the
    // single check below.
    ok &= Bind(gApi.GetPlatformIDs, "clGetPlatformIDs");
    ok &= Bind(gApi.GetPlatformInfo, "clGetPlatformInfo");
    ok &= Bind(gApi.GetDeviceIDs, "clGetDeviceIDs");
    ok &= Bind(gApi.GetDeviceInfo, "clGetDeviceInfo");
    ok &= Bind(gApi.CreateContext, "clCreateContext");
    ok &= Bind(gApi.GetContextInfo, "clGetContextInfo");
    ok &= Bind(gApi.ReleaseContext, "clReleaseContext");
    ok &= Bind(gApi.CreateCommandQueue, "clCreateCommandQueue");
    ok &= Bind(gApi.ReleaseCommandQueue, "clReleaseCommandQueue");
    ok &= Bind(gApi.CreateBuffer, "clCreateBuffer");
    ok &= Bind(gApi.ReleaseMemObject, "clReleaseMemObject");
    ok &= Bind(gApi.CreateProgramWithSource, "clCreateProgramWithSource");
    ok &= Bind(gApi.BuildProgram, "clBuildProgram");
    ok &= Bind(gApi.GetProgramBuildInfo, "clGetProgramBuildInfo");
    ok &= Bind(gApi.GetProgramInfo, "clGetProgramInfo");
    ok &= Bind(gApi.ReleaseProgram, "clReleaseProgram");
    ok &= Bind(gApi.CreateKernel, "clCreateKernel");
    ok &= Bind(gApi.ReleaseKernel, "clReleaseKernel");
    ok &= Bind(gApi.SetKernelArg, "clSetKernelArg");
    ok &= Bind(gApi.EnqueueNDRangeKernel, "clEnqueueNDRangeKernel");
    ok &= Bind(gApi.Finish, "clFinish");
    ok &= Bind(gApi.EnqueueReadBuffer, "clEnqueueReadBuffer");
    if (!ok) {
        // The compare modes need all of them; a partial loader counts as none.
        gApi = TOpenCLApi{};
        Library().Unload();
        return false;
    }
    gPresent = true;
    return true;
}

bool OpenCLPresent() {
    return gPresent;
}

const TOpenCLApi& OpenCL() {
    return gApi;
}

std::vector<TOpenCLPlatform> ListPlatforms() {
    std::vector<TOpenCLPlatform> result;
    if (!gPresent)
        return result;
    cl_uint count = 0;
    const cl_int status = gApi.GetPlatformIDs(0, nullptr, &count);
    constexpr cl_int PlatformNotFound = -1001; // the ICD loader's answer for "none installed"
    if (status == PlatformNotFound || count == 0)
        return result;
    // Any other failure throws, whereas ListDevices answers a failure with an empty list.
    if (status != CL_SUCCESS)
        throw std::runtime_error("clGetPlatformIDs failed");
    std::vector<cl_platform_id> ids(count);
    if (gApi.GetPlatformIDs(count, ids.data(), &count) != CL_SUCCESS)
        throw std::runtime_error("clGetPlatformIDs failed");
    // The second call may report fewer platforms than the first, and the list is cut to that
    // count.
    ids.resize(count);
    for (cl_platform_id id : ids)
        result.push_back({id, InfoString(gApi.GetPlatformInfo, id, CL_PLATFORM_NAME)});
    return result;
}

std::vector<TOpenCLDevice> ListDevices(cl_platform_id platform) {
    std::vector<TOpenCLDevice> result;
    if (!gPresent || !platform)
        return result;
    cl_uint count = 0;
    if (gApi.GetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS ||
        count == 0)
        return result;
    std::vector<cl_device_id> ids(count);
    if (gApi.GetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, ids.data(), &count) != CL_SUCCESS)
        return result;
    ids.resize(count);
    for (cl_device_id id : ids) {
        cl_uint clock = 0;
        // A device whose clock cannot be read counts as 0 MHz, so automatic choice takes it only
        // when no listed device reports a higher clock.
        if (gApi.GetDeviceInfo(id, CL_DEVICE_MAX_CLOCK_FREQUENCY, sizeof(clock), &clock, nullptr) !=
            CL_SUCCESS)
            clock = 0;
        result.push_back({id, InfoString(gApi.GetDeviceInfo, id, CL_DEVICE_NAME), clock});
    }
    return result;
}

int MaxClockDeviceIndex(const std::vector<uint32_t>& frequencies) {
    int best = -1;
    for (size_t i = 0; i < frequencies.size(); ++i) {
        // Strict greater-than keeps the first of equal clocks: {800, 1200, 1200} gives 1, and an
        // empty list gives -1.
        if (best < 0 || frequencies[i] > frequencies[static_cast<size_t>(best)])
            best = static_cast<int>(i);
    }
    return best;
}

bool ChooseOpenCLDevice(int platformPosition, int devicePosition, TOpenCLDevice* device) {
    try {
        const auto platforms = ListPlatforms();
        if (platformPosition < 0 || platformPosition >= static_cast<int>(platforms.size()))
            return false;
        const auto devices = ListDevices(platforms[static_cast<size_t>(platformPosition)].Id);
        int index = -1;
        // Position 0 is automatic; positive positions count from 1, so 2 picks devices[1];
        // negative or past-the-end positions leave index at -1.
        if (devicePosition == 0) {
            std::vector<uint32_t> clocks;
            for (const auto& d : devices)
                clocks.push_back(d.MaxClockFrequency);
            index = MaxClockDeviceIndex(clocks);
        } else if (devicePosition > 0 && devicePosition <= static_cast<int>(devices.size())) {
            index = devicePosition - 1;
        }
        if (index < 0)
            return false;
        *device = devices[static_cast<size_t>(index)];
        return true;
    } catch (const std::exception&) {
        // A throw from ListPlatforms becomes a plain false.
        return false;
    }
}

std::string TrimDeviceName(const std::string& name) {
    size_t begin = 0;
    size_t end = name.size();
    // Every byte up to and including the space counts, so tabs, newlines and NUL are trimmed too:
    // "  GPU \n" becomes "GPU".
    auto blankOrControl = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (begin < end && blankOrControl(name[begin]))
        ++begin;
    while (end > begin && blankOrControl(name[end - 1]))
        --end;
    return name.substr(begin, end - begin);
}

std::vector<TOpenCLDeviceEntry> ListAllOpenCLDevices() {
    std::vector<TOpenCLDeviceEntry> entries;
    std::vector<TOpenCLPlatform> platforms;
    try {
        platforms = ListPlatforms();
    } catch (const std::exception&) {
        return entries;
    }
    for (size_t p = 0; p < platforms.size(); ++p) {
        const auto devices = ListDevices(platforms[p].Id);
        for (size_t d = 0; d < devices.size(); ++d)
            entries.push_back({static_cast<int>(p), static_cast<int>(d), platforms[p].Name,
                               devices[d].Name, devices[d].MaxClockFrequency});
    }
    return entries;
}

int FindOpenCLDevice(const std::vector<TOpenCLDeviceEntry>& devices, const std::string& which) {
    // Only the "auto" test ignores case; the number and name tests use which as given.
    std::string lowered = which;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered == "auto") {
        std::vector<uint32_t> clocks;
        for (const TOpenCLDeviceEntry& device : devices)
            clocks.push_back(device.MaxClockFrequency);
        return MaxClockDeviceIndex(clocks);
    }
    int index = -1;
    const char* end = which.data() + which.size();
    // from_chars accepts no leading blanks or plus sign and must consume the whole text, so " 2"
    // or "2x" fall through to the name test; "-1" parses but is out of range and gives -1.
    const auto [ptr, ec] = std::from_chars(which.data(), end, index);
    if (!which.empty() && ec == std::errc() && ptr == end)
        return index >= 0 && index < static_cast<int>(devices.size()) ? index : -1;
    const std::string wanted = TrimDeviceName(which);
    for (size_t i = 0; i < devices.size(); ++i) {
        // An empty or blank-only request never matches, not even a device with an empty name;
        // names compare case-sensitively after both are trimmed.
        if (!wanted.empty() && TrimDeviceName(devices[i].DeviceName) == wanted)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace qvx

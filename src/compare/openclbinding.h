#pragma once
/// OpenCL loaded at run time. Nothing links against libOpenCL: the binding dlopens the ICD
/// loader and looks up every entry point the compare modes use. Without the library, or with
/// an entry point missing, the binding is absent and every list is empty.

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS
#include <CL/cl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvx {

constexpr const char* OpenCLLibraryName = "libOpenCL.so.1";
constexpr const char* OpenCLAutoSelectText = "Auto select (device with max. clock frequency)";

struct TOpenCLApi {
    decltype(&::clGetPlatformIDs) GetPlatformIDs = nullptr;
    decltype(&::clGetPlatformInfo) GetPlatformInfo = nullptr;
    decltype(&::clGetDeviceIDs) GetDeviceIDs = nullptr;
    decltype(&::clGetDeviceInfo) GetDeviceInfo = nullptr;
    decltype(&::clCreateContext) CreateContext = nullptr;
    decltype(&::clGetContextInfo) GetContextInfo = nullptr;
    decltype(&::clReleaseContext) ReleaseContext = nullptr;
    decltype(&::clCreateCommandQueue) CreateCommandQueue = nullptr;
    decltype(&::clReleaseCommandQueue) ReleaseCommandQueue = nullptr;
    decltype(&::clCreateBuffer) CreateBuffer = nullptr;
    decltype(&::clReleaseMemObject) ReleaseMemObject = nullptr;
    decltype(&::clCreateProgramWithSource) CreateProgramWithSource = nullptr;
    decltype(&::clBuildProgram) BuildProgram = nullptr;
    decltype(&::clGetProgramBuildInfo) GetProgramBuildInfo = nullptr;
    decltype(&::clGetProgramInfo) GetProgramInfo = nullptr;
    decltype(&::clReleaseProgram) ReleaseProgram = nullptr;
    decltype(&::clCreateKernel) CreateKernel = nullptr;
    decltype(&::clReleaseKernel) ReleaseKernel = nullptr;
    decltype(&::clSetKernelArg) SetKernelArg = nullptr;
    decltype(&::clEnqueueNDRangeKernel) EnqueueNDRangeKernel = nullptr;
    decltype(&::clFinish) Finish = nullptr;
    decltype(&::clEnqueueReadBuffer) EnqueueReadBuffer = nullptr;
};

/// Loads libraryName (frees an earlier one first). Returns whether the library loaded and
/// exports every entry point. Call from the main thread; the library stays loaded.
bool LoadOpenCLLibrary(const char* libraryName = OpenCLLibraryName);

/// Whether the binding is present; the table is only valid then.
bool OpenCLPresent();
const TOpenCLApi& OpenCL();

struct TOpenCLDevice {
    cl_device_id Id = nullptr;
    std::string Name;           ///< as the driver reports it
    uint32_t MaxClockFrequency; ///< MHz
};

struct TOpenCLPlatform {
    cl_platform_id Id = nullptr;
    std::string Name;
};

/// Platforms in the order the loader returns them; empty without the binding.
/// Throws std::runtime_error when listing fails midway (callers keep what they have).
std::vector<TOpenCLPlatform> ListPlatforms();

/// Devices of a platform (every device type), in the order returned.
std::vector<TOpenCLDevice> ListDevices(cl_platform_id platform);

/// Index of the first device whose clock is strictly above all before it; -1 for none.
int MaxClockDeviceIndex(const std::vector<uint32_t>& frequencies);

/// The device a compare stage uses for the settings' platform position p and device list
/// position d (0 = automatic). Returns false when either position no longer exists.
bool ChooseOpenCLDevice(int platformPosition, int devicePosition, TOpenCLDevice* device);

/// Device name with leading and trailing blanks and control characters removed.
std::string TrimDeviceName(const std::string& name);

/// One device of the machine, with the positions the settings dialog's lists give it.
struct TOpenCLDeviceEntry {
    int PlatformPosition = 0;
    int DevicePosition = 0; ///< among the platform's devices, from 0 (list entry + 1)
    std::string PlatformName;
    std::string DeviceName;
    uint32_t MaxClockFrequency = 0;
};

/// Every device of every platform, platforms in order and each one's devices in order. A
/// platform that fails while listing keeps what was listed before it.
std::vector<TOpenCLDeviceEntry> ListAllOpenCLDevices();

/// Position in devices of "auto" (the highest clock, the first of equals), of a decimal index
/// into the list, or of a device name as listed (blanks around it not counting); -1 for none.
int FindOpenCLDevice(const std::vector<TOpenCLDeviceEntry>& devices, const std::string& which);

} // namespace qvx
